#include "storage/migration.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "base/regular_file.hpp"
#include "base/try.hpp"
#include "config/config_file.hpp"
#include "logging/logging.hpp"
#include "storage/data_home.hpp"
#include "storage/posix_file.hpp"
#include "storage/theme_library.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;

constexpr halvex_core::logging::Logger migration_log{"halvex_lib::storage"};

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Closes now, so that a failing close is reported.
  int close() {
    const int fd = std::exchange(m_fd, -1);
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int m_fd;
};

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Opens a file to copy from. Non-blocking, so that a FIFO put where a file was expected cannot
// stall start-up; anything but a regular file is refused as an invalid argument.
StorageResult<std::unique_ptr<Fd>> open_source(int dir_fd, const char* name, int extra_flags) {
  auto fd =
      std::make_unique<Fd>(::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags));
  if (fd->get() < 0) return std::unexpected(StorageError::os(errno));
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(StorageError::os(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(StorageError::os(EINVAL));
  return fd;
}

// Copies the rest of `source` into `out`, at most `max_bytes` of it; whether it all fitted.
StorageResult<bool> copy_bytes(int source, int out, std::size_t max_bytes) {
  char buffer[16384];
  std::size_t copied = 0;
  while (true) {
    const ssize_t n = ::read(source, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(StorageError::os(errno));
    }
    if (n == 0) return true;
    if (static_cast<std::size_t>(n) > max_bytes - copied) return false;
    copied += static_cast<std::size_t>(n);
    TRY(write_all(out, std::string_view(buffer, static_cast<std::size_t>(n))));
  }
}

// Copies one regular file of at most `max_bytes`; a larger one is skipped, as it is no file the
// target would ever read. The target is never followed through a link, so nothing outside the
// target directory is written; a copy that fails or turns out too large part-way is removed again.
StorageResult<void> copy_file(int source_dir, const char* name, const fs::path& target,
                              std::size_t max_bytes) {
  auto source = open_source(source_dir, name, O_NOFOLLOW);
  if (!source) {
    // Replaced by something else since the listing: it is no longer a file to copy.
    if (const auto* os = std::get_if<StorageError::Os>(&source.error().kind);
        os != nullptr && (os->code == ELOOP || os->code == EINVAL)) {
      return {};
    }
    return std::unexpected(source.error());
  }
  struct stat st {};
  if (::fstat((*source)->get(), &st) != 0) return std::unexpected(StorageError::os(errno));
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return {};
  const mode_t mode = st.st_mode & 0777;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return std::unexpected(StorageError::os(errno));
  StorageResult<bool> copied = ::fchmod(out.get(), mode) == 0
                                   ? copy_bytes((*source)->get(), out.get(), max_bytes)
                                   : std::unexpected(StorageError::os(errno));
  if (copied && out.close() != 0) copied = std::unexpected(StorageError::os(errno));
  if (!copied || !*copied) (void)::unlink(target.c_str());
  if (!copied) return std::unexpected(copied.error());
  return {};
}

}  // namespace

StorageResult<void> copy_dir(const fs::path& source, const fs::path& target,
                             std::size_t max_file_bytes) {
  if (auto made = create_dir_all(target); !made) return made;
  Fd dir_fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return std::unexpected(StorageError::os(errno));
  // fdopendir takes the descriptor over; it stays close-on-exec like every descriptor here.
  const int listing_fd = ::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::unexpected(StorageError::os(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing_fd), &::closedir);
  if (!dir) {
    const int err = errno;
    ::close(listing_fd);
    return std::unexpected(StorageError::os(err));
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(StorageError::os(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(StorageError::os(errno));
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (auto copied =
            copy_file(dir_fd.get(), entry->d_name, target / entry->d_name, max_file_bytes);
        !copied) {
      return copied;
    }
  }
  return set_private_dir_permissions(target);
}

StorageResult<void> migrate_legacy_config(const Environment& env, const fs::path& legacy_dir) {
  const fs::path home = TRY(ensure_home(env));
  if (metadata_readable(home / "config.json")) return {};

  const fs::path legacy_config = legacy_dir / "config.json";
  if (metadata_readable(legacy_config)) {
    // Read like config.json itself: a regular file of at most its cap, never waited on.
    constexpr std::size_t kCap = halvex_core::config::kConfigFileCap;
    auto text = halvex_core::base::read_regular_file(legacy_config, kCap);
    if (text) {
      if (auto written = halvex_core::config::replace_private_file(home / "config.json", *text);
          !written) {
        return std::unexpected(StorageError::os(written.error().os_error));
      }
    } else if (text.error() == std::errc::file_too_large) {
      // A file the data home would never read stays behind, as an over-cap legacy theme does:
      // start-up goes on with the defaults instead of stopping at a file it cannot use.
      migration_log.write(halvex_core::logging::Level::Warn,
                          {halvex_core::logging::field("path", legacy_config.string())},
                          "旧版 config.json 超过 {} 字节上限，未迁移", kCap);
    } else {
      const std::error_code& error = text.error();
      const bool is_system = error.category() == std::system_category() && error.value() != EISDIR;
      return std::unexpected(StorageError::os(is_system ? error.value() : EINVAL));
    }
  }

  const fs::path legacy_themes = legacy_dir / "themes";
  const fs::path themes = TRY(ensure_home(env)) / "themes";
  if (is_directory_at(legacy_themes) && !metadata_readable(themes)) {
    // Only what the theme library would read: a larger file stays behind in the legacy folder.
    return copy_dir(legacy_themes, themes, kThemeDocumentCap);
  }
  return {};
}

}  // namespace halvex_lib::storage
