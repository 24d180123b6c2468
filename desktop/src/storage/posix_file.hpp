#pragma once
// Small POSIX file helpers shared by the storage files.

#include <filesystem>
#include <string_view>

#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

// Whether a directory stands at `path` (a link is followed).
[[nodiscard]] bool is_directory_at(const std::filesystem::path& path);

// Writes all of `data` to `fd`, going on after short and interrupted writes.
[[nodiscard]] StorageResult<void> write_all(int fd, std::string_view data);

}  // namespace halvex_lib::storage
