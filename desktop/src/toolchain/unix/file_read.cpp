#include "toolchain/unix/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "toolchain/unix/unique_fd.hpp"

namespace halvex_lib::toolchain {
namespace {

class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "halvex_lib.toolchain.file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::error_code last_error() {
  return {errno, std::system_category()};
}

}  // namespace

std::error_code not_regular_file_error() {
  static const FileErrorCategory category;
  return {1, category};
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path) {
  // The system would open only the part before a NUL: such a path names no file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::error_code(ENOENT, std::system_category()));
  }
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file_error());

  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace halvex_lib::toolchain
