#pragma once
// config.json on disk: read once at start-up, written back by every save. The file holds the
// bearer token, so it is never readable by others, not even while it is being written; and a file
// that could not be read is kept aside instead of being overwritten by the defaults.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace halvex_core::config {

// A failed file operation: the system's error number and the file it concerned.
struct FileError {
  int os_error = 0;
  std::filesystem::path path;

  // "{system text} (os error {number})", without the path: the text reaches the UI.
  std::string display() const;

  friend bool operator==(const FileError&, const FileError&) = default;
};

// The largest config.json that is read; a larger file is unreadable like a broken one.
inline constexpr std::size_t kConfigFileCap = 1024 * 1024;

class ConfigFile {
 public:
  explicit ConfigFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return m_path; }

  // No file (its metadata cannot be read): the defaults, silently. A file that cannot be read as
  // UTF-8 text (also a directory, a FIFO, a device or a file over kConfigFileCap, none of which is
  // waited on or read whole): the defaults and "读取 config 失败: {}". Otherwise `AppConfig::load`
  // of its text.
  [[nodiscard]] AppConfig::LoadResult load();

  // Writes the pretty JSON form through a temporary file in the same directory that is created
  // with mode 0600 and renamed over the file once complete. When the last `load` found the file
  // unreadable, that file is first renamed to "config.json.bak" (with a WARN), so the user's
  // text survives the first save of the defaults.
  [[nodiscard]] Result<void, FileError> save(const AppConfig& config);

 private:
  std::filesystem::path m_path;
  std::mutex m_mutex;
  bool m_keep_before_save = false;
};

// Replaces `path` with `contents` in one step: a new temporary file next to it, opened
// O_CREAT|O_EXCL|O_CLOEXEC with mode 0600, written and synced, then renamed over `path`. The
// directory must exist. On failure `path` keeps its previous content and no temporary file is
// left behind.
[[nodiscard]] Result<void, FileError> replace_private_file(const std::filesystem::path& path,
                                                           std::string_view contents);

}  // namespace halvex_core::config
