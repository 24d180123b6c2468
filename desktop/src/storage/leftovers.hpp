#pragma once
// What the program leaves on disk when it ends without its clean-up (killed, the machine stopped,
// the toolkit ending the process itself), and its removal at the next start: the tray icon's
// folder, and the temporary files of the private writes into the data home. Each of these names
// its owner (a lock its program holds, or the writer's process id), so only what belongs to an
// ended process is removed.

#include <filesystem>
#include <memory>
#include <string_view>

#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

inline constexpr std::string_view kTrayIconDirPrefix = "halvex-tray-";

// Where the tray icon's folder is made: $XDG_RUNTIME_DIR when it holds an absolute path, else
// /tmp.
[[nodiscard]] std::filesystem::path tray_icon_base(const Environment& env);

// A folder "halvex-tray-XXXXXX" of its own under a base (0700, a name nobody could prepare) that
// holds the file "lock", locked by this process (flock, close-on-exec) for as long as the folder
// exists: a start-up that can take the lock knows the folder's program has ended.
class TrayIconDir {
 public:
  [[nodiscard]] static StorageResult<std::unique_ptr<TrayIconDir>> create(
      const std::filesystem::path& base);
  ~TrayIconDir();
  TrayIconDir(const TrayIconDir&) = delete;
  TrayIconDir& operator=(const TrayIconDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // Removes the folder with its content and lets go of the lock; for the exit paths that end the
  // process without running destructors. A second call does nothing.
  void remove();

 private:
  TrayIconDir(std::filesystem::path path, int lock_fd);

  std::filesystem::path m_path;
  int m_lock_fd;
};

// Removes the folders "halvex-tray-*" directly under `base` that belong to this user and whose
// program has ended: their lock can be taken, or (left by a version without the lock) they hold an
// icon but no lock file. A folder still being made (neither yet) stays, and so does everything
// that is not a folder of this user. Failures are skipped.
void sweep_tray_icon_dirs(const std::filesystem::path& base);

// Removes, in the data home, the temporary files of its private writes whose writer has ended:
// "config.json.{pid}.{n}.tmp", "toolchain.json.{pid}.{n}.tmp", "runtime.json.{pid}.tmp", and in
// themes/ ".{name}.halvex-theme.json.{pid}.{n}.tmp". A file of a process that still runs is kept
// (it may be renamed into place any moment). Failures are skipped.
void sweep_temp_files(const std::filesystem::path& home);

}  // namespace halvex_lib::storage
