#pragma once
// Small pure helpers over the toolchain's records: the one-line summary of a check, the masking of
// the home directory in texts the user sees, display texts of paths, the supported adapter range
// and the status of a check that could not complete.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "toolchain/model/records.hpp"
#include "toolchain/semver.hpp"

namespace halvex_lib::toolchain {

// "Node.js 22.14.0 · npm 未就绪 · Adapter 未安装": all three parts, an absent tool as not ready.
[[nodiscard]] std::string build_summary(const ValidatedNode* node, const ValidatedNpm* npm,
                                        const ValidatedAdapter* adapter);

// Every occurrence of the home directory's text becomes "<HOME>" (plain text, not path-aware:
// /home/user also matches inside /home/users). An absent, empty or non-UTF-8 home, and a home that
// is the root directory (which would mask every "/"), leave the text unchanged.
[[nodiscard]] std::string sanitize_home(std::string_view text,
                                        const std::optional<std::filesystem::path>& home);

// A path as UTF-8 text for records and messages; invalid sequences become U+FFFD (a JSON writer
// refuses invalid UTF-8).
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// A text that is valid UTF-8 unchanged, anything else decoded lossily.
[[nodiscard]] std::string display_text(std::string_view bytes);

// The requirement of the supported adapter range ">=0.1.6 <0.2.0": at least 0.1.6, below 0.2.0,
// no pre-release.
[[nodiscard]] const semver::VersionReq& adapter_compat_req();

// The status of a check that failed outright: "checking", mode auto, no entries, one INTERNAL
// issue carrying the failure's text.
[[nodiscard]] ToolchainStatus emergency_status(std::string_view failure, std::string checked_at);

}  // namespace halvex_lib::toolchain
