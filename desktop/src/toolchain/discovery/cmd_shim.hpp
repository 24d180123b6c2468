#pragma once
// The script behind a Windows command shim (npm.cmd and the like), which npm validation and the
// adapter resolution use to run the script under the selected Node.js instead of the shim.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex_lib::toolchain::discovery {

// The largest shim that is read (npm writes them in well under a KiB); a larger file is taken for
// no shim.
inline constexpr std::size_t kCmdShimFileCap = 64 * 1024;

// The first token, outside comment lines ("REM…", "rem…", "::…"), that ends with ".js" in any
// letter case, with "%~dp0" and "%dp0%" replaced by the shim's directory (its bytes inserted
// unchanged, no separator added), the token's other "%" signs deleted and the double quotes at
// both ends removed. Nothing when no token qualifies. `text` is UTF-8.
[[nodiscard]] std::optional<std::string> parse_cmd_shim_target(
    std::string_view text, const std::filesystem::path& shim_dir);

}  // namespace halvex_lib::toolchain::discovery
