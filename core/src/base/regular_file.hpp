#pragma once
// Reading a whole file that someone else may have replaced by something else. Only a regular file
// (after links) is read, and only up to the size its caller names, which fits what the file holds:
// a FIFO, a device, a socket or a link to /dev/zero is refused at once, and so is a file larger
// than the cap before a byte of it is read, because these reads run at start-up, in the commands
// and in the toolchain checks, where a read that blocks, never ends or fills memory stalls or ends
// the whole program.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace halvex_core::base {

namespace detail {

class NotRegularFileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "halvex_core.base.regular_file"; }
  std::string message(int) const override { return "not a regular file"; }
};

inline std::error_code system_error_code(int code) {
  return {code, std::system_category()};
}

}  // namespace detail

// The error of a path that exists but is neither a regular file nor a directory.
inline std::error_code not_regular_file_error() {
  static const detail::NotRegularFileCategory category;
  return {1, category};
}

namespace detail {

// The bytes of an open file, checked as read_regular_file says.
inline Result<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_error_code(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_error_code(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return std::unexpected(system_error_code(EFBIG));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_code(errno));
    }
    if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) {
      return std::unexpected(system_error_code(EFBIG));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace detail

// The file's bytes, at most `max_bytes` of them. A directory fails with EISDIR, any other file that
// is not regular with not_regular_file_error(), a file larger than `max_bytes` (also one that grows
// past it while it is read) with EFBIG, a path holding a NUL byte with ENOENT; other failures carry
// the system's error.
[[nodiscard]] inline Result<std::string, std::error_code> read_regular_file(
    const std::filesystem::path& path, std::size_t max_bytes) {
  // The system would open only the part before a NUL: such a path names no file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(detail::system_error_code(ENOENT));
  }
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(detail::system_error_code(errno));
  auto bytes = detail::read_open_file(fd, max_bytes);
  ::close(fd);
  return bytes;
}

}  // namespace halvex_core::base
