#pragma once
// The data home: where it is, how it and its subdirectories are created and kept private, and how
// a private file (config.json, toolchain.json) is written into it. Plain blocking functions; none
// keeps state between calls.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

// HALVEX_HOME when it is set and not empty (used as given, relative or not), else ".halvex" in
// the user's home directory; "无法确定用户家目录" without one. Creates nothing.
[[nodiscard]] StorageResult<std::filesystem::path> halvex_home(const Environment& env);

// The data home, created with its missing parents and set to 0700 on every call.
[[nodiscard]] StorageResult<std::filesystem::path> ensure_home(const Environment& env);

// logs/desktop in the data home, created; only `desktop` is set to 0700.
[[nodiscard]] StorageResult<std::filesystem::path> logs_dir(const Environment& env);

// Creates the directory and its missing parents (an existing directory is no error); new
// directories get 0777 less the process's file-creation mask.
[[nodiscard]] StorageResult<void> create_dir_all(const std::filesystem::path& path);

[[nodiscard]] StorageResult<void> set_private_dir_permissions(const std::filesystem::path& path);
[[nodiscard]] StorageResult<void> set_private_file_permissions(const std::filesystem::path& path);

// Creates the parent directory (when the path has one) and sets it to 0700, then replaces the
// file with the contents through a temporary file that is 0600 from its creation: the file is
// never readable by others, not even half written. Earlier steps stay done when a later one
// fails.
[[nodiscard]] StorageResult<void> write_private_file(const std::filesystem::path& path,
                                                     std::string_view text);
[[nodiscard]] StorageResult<void> write_private_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes);

}  // namespace halvex_lib::storage
