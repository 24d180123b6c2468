#pragma once
// What the toolchain shows or parses of a child's output: a short standard-error summary for
// messages, and the version a program printed.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "toolchain/semver.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::toolchain {

inline constexpr std::size_t kStderrSummaryScalars = 500;

// Standard error decoded lossily, trimmed of white space, cut to its first 500 scalar values
// with "…" appended when there were more, and the home directory shown as "<HOME>".
[[nodiscard]] std::string stderr_summary(const Captured& captured,
                                         const std::optional<std::filesystem::path>& home);

// "v20.11.1\n" gives 20.11.1: trimmed, every leading "v" dropped, trimmed again, then parsed as a
// strict version. Anything else ("20.11", "node v20", "V20.1.0") gives nothing.
[[nodiscard]] std::optional<semver::Version> parse_version_output(std::string_view text);

}  // namespace halvex_lib::toolchain
