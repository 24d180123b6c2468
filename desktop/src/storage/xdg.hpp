#pragma once
// The per-user configuration base directory of the XDG base-directory rules, which the login item
// and the configuration directory of older versions live in.

#include <filesystem>

#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

// XDG_CONFIG_HOME when it holds an absolute path (a relative one is ignored, as the rules ask),
// else ".config" in the user's home directory; "无法确定用户家目录" without one. Creates nothing.
[[nodiscard]] StorageResult<std::filesystem::path> xdg_config_home(const Environment& env);

}  // namespace halvex_lib::storage
