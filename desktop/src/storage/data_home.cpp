#include "storage/data_home.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/try.hpp"
#include "config/config_file.hpp"
#include "storage/posix_file.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;

StorageResult<void> set_mode(const fs::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(StorageError::os(errno));
  return {};
}

}  // namespace

StorageResult<fs::path> halvex_home(const Environment& env) {
  if (auto value = env.non_empty("HALVEX_HOME")) return fs::path(*value);
  auto home = env.home_dir();
  if (!home) return std::unexpected(StorageError::no_home());
  return *home / ".halvex";
}

StorageResult<void> create_dir_all(const fs::path& path) {
  // mkdir itself, so that a failure carries the error the system gave for it.
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT && path.has_parent_path() && path.parent_path() != path) {
    if (auto parent = create_dir_all(path.parent_path()); !parent) return parent;
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (err == EEXIST && is_directory_at(path)) return {};
  return std::unexpected(StorageError::os(err));
}

StorageResult<fs::path> ensure_home(const Environment& env) {
  fs::path home = TRY(halvex_home(env));
  TRY(create_dir_all(home));
  TRY(set_private_dir_permissions(home));
  return home;
}

StorageResult<fs::path> logs_dir(const Environment& env) {
  fs::path dir = TRY(ensure_home(env)) / "logs" / "desktop";
  TRY(create_dir_all(dir));
  TRY(set_private_dir_permissions(dir));
  return dir;
}

StorageResult<void> set_private_dir_permissions(const fs::path& path) {
  return set_mode(path, 0700);
}

StorageResult<void> set_private_file_permissions(const fs::path& path) {
  return set_mode(path, 0600);
}

StorageResult<void> write_private_file(const fs::path& path, std::string_view text) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = create_dir_all(parent); !made) return made;
    if (auto mode = set_private_dir_permissions(parent); !mode) return mode;
  }
  if (auto written = halvex_core::config::replace_private_file(path, text); !written) {
    return std::unexpected(StorageError::os(written.error().os_error));
  }
  return {};
}

StorageResult<void> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return write_private_file(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace halvex_lib::storage
