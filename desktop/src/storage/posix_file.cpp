#include "storage/posix_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>

namespace halvex_lib::storage {

bool is_directory_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

StorageResult<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(StorageError::os(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace halvex_lib::storage
