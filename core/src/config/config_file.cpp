#include "config/config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/os_error.hpp"
#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "json/strict_reader.hpp"
#include "logging/logging.hpp"

namespace halvex_core::config {
namespace {

constexpr logging::Logger log{"halvex_core::config"};

FileError failure(const std::filesystem::path& path, int err) {
  return FileError{err, path};
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string FileError::display() const {
  return base::OsError::from_errno(os_error).display();
}

Result<void, FileError> replace_private_file(const std::filesystem::path& path,
                                             std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path;
    temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return std::unexpected(failure(path, errno));
    }
  }
  if (fd < 0) {
    return std::unexpected(failure(path, EEXIST));
  }
  // The creation mode is narrowed by the umask only; make it exactly 0600 before any byte lands.
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, contents) && ::fsync(fd) == 0;
  const int write_err = errno;
  if (::close(fd) != 0 || !written) {
    const int err = written ? errno : write_err;
    ::unlink(temp.c_str());
    return std::unexpected(failure(path, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure(path, err));
  }
  return {};
}

ConfigFile::ConfigFile(std::filesystem::path path) : m_path(std::move(path)) {}

AppConfig::LoadResult ConfigFile::load() {
  std::lock_guard lock(m_mutex);
  m_keep_before_save = false;
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0) {
    return {};
  }
  // A FIFO, a device or a huge file in its place is unreadable at once: start-up must not wait on
  // it, nor read it into memory.
  const auto text = base::read_regular_file(m_path, kConfigFileCap);
  std::optional<std::string> unreadable;
  if (!text) {
    const std::error_code& error = text.error();
    unreadable = error.category() == std::system_category() ? base::os_description(error.value())
                                                            : error.message();
  } else if (!json::is_valid_utf8(*text)) {
    unreadable = "内容不是有效的 UTF-8 文本";
  }
  if (unreadable) {
    m_keep_before_save = true;
    return AppConfig::LoadResult{AppConfig{}, "读取 config 失败: " + *unreadable, true};
  }
  auto result = AppConfig::load(*text);
  m_keep_before_save = result.unreadable;
  return result;
}

Result<void, FileError> ConfigFile::save(const AppConfig& config) {
  std::lock_guard lock(m_mutex);
  if (m_keep_before_save) {
    std::filesystem::path backup = m_path;
    backup += ".bak";
    if (::rename(m_path.c_str(), backup.c_str()) == 0) {
      log.warn("无法读取的 config.json 已保留为 config.json.bak",
               {logging::field("path", backup.string())});
    } else if (errno != ENOENT) {
      // Saving now would overwrite the only copy of the user's file.
      return std::unexpected(failure(backup, errno));
    }
    m_keep_before_save = false;
  }
  return replace_private_file(m_path, config.to_json());
}

}  // namespace halvex_core::config
