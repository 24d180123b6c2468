#include "storage/leftovers.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace halvex_lib::storage {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "lock";
// The icon a folder of an older version holds (it had no lock file).
constexpr const char* kIconName = "halvex-tray.png";
constexpr std::string_view kThemeSuffix = ".halvex-theme.json";

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<pid_t> parse_pid(std::string_view text) {
  if (!is_digits(text)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Whether the process still runs (or may: one of another user answers EPERM).
bool process_runs(pid_t pid) {
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// "{stem}.{pid}.tmp" or "{stem}.{pid}.{n}.tmp": the stem and the writer's pid.
std::optional<std::pair<std::string_view, pid_t>> split_temp_name(std::string_view name) {
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view last = name.substr(dot + 1);
  std::string_view rest = name.substr(0, dot);
  // With a counter, the pid stands before it.
  if (const auto before = rest.rfind('.');
      before != std::string_view::npos && is_digits(rest.substr(before + 1)) && is_digits(last)) {
    last = rest.substr(before + 1);
    rest = rest.substr(0, before);
  }
  const auto pid = parse_pid(last);
  if (!pid) return std::nullopt;
  return std::pair{rest, *pid};
}

// The writer of a temporary file directly in the data home.
std::optional<pid_t> home_temp_writer(std::string_view name) {
  const auto split = split_temp_name(name);
  if (!split) return std::nullopt;
  const auto& [stem, pid] = *split;
  if (stem != "config.json" && stem != "toolchain.json" && stem != "runtime.json") {
    return std::nullopt;
  }
  return pid;
}

// The writer of a temporary file of a theme import in themes/.
std::optional<pid_t> theme_temp_writer(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const auto split = split_temp_name(name.substr(1));
  if (!split) return std::nullopt;
  const auto& [stem, pid] = *split;
  if (stem.size() <= kThemeSuffix.size() || !stem.ends_with(kThemeSuffix)) return std::nullopt;
  return pid;
}

template <typename WriterOf>
void remove_ended_writers_files(const fs::path& dir, WriterOf writer_of) {
  std::error_code error;
  for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const auto writer = writer_of(it->path().filename().native());
    if (!writer || process_runs(*writer)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    (void)::unlink(it->path().c_str());
  }
}

// The open lock file of a folder; -1 with errno when there is none.
int open_lock(const fs::path& dir, int flags) {
  return ::open((dir / kLockName).c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
}

// Whether the folder's program has ended. Taking the lock, when that succeeds, is kept in `held`
// so that no new owner can appear before the folder is gone.
bool owner_ended(const fs::path& dir, int& held) {
  const int fd = open_lock(dir, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // No lock file: a folder of an older version holds its icon; one being made holds nothing.
    struct stat st {};
    return errno == ENOENT && ::lstat((dir / kIconName).c_str(), &st) == 0;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  held = fd;
  return true;
}

}  // namespace

fs::path tray_icon_base(const Environment& env) {
  if (auto dir = env.non_empty("XDG_RUNTIME_DIR"); dir && fs::path(*dir).is_absolute()) {
    return fs::path(*dir);
  }
  return fs::path("/tmp");
}

StorageResult<std::unique_ptr<TrayIconDir>> TrayIconDir::create(const fs::path& base) {
  std::string pattern = (base / (std::string(kTrayIconDirPrefix) + "XXXXXX")).string();
  // mkdtemp makes the folder 0700 under a name nobody could have prepared.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(StorageError::os(errno));
  const fs::path dir(pattern);
  const auto fail = [&dir](int error) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return std::unexpected(StorageError::os(error));
  };
  // The lock is taken under another name and then renamed into place, so a start-up that sweeps
  // meanwhile never finds a lock file that is not yet held.
  const fs::path pending = dir / "lock.pending";
  const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(pending.c_str(), (dir / kLockName).c_str()) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  return std::unique_ptr<TrayIconDir>(new TrayIconDir(dir, fd));
}

TrayIconDir::TrayIconDir(fs::path path, int lock_fd)
    : m_path(std::move(path)), m_lock_fd(lock_fd) {}

TrayIconDir::~TrayIconDir() {
  remove();
}

void TrayIconDir::remove() {
  if (m_lock_fd < 0) return;
  std::error_code ignored;
  fs::remove_all(m_path, ignored);
  ::close(std::exchange(m_lock_fd, -1));
}

void sweep_tray_icon_dirs(const fs::path& base) {
  std::error_code error;
  for (auto it = fs::directory_iterator(base, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const fs::path& dir = it->path();
    if (!dir.filename().native().starts_with(kTrayIconDirPrefix)) continue;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    int held = -1;
    if (!owner_ended(dir, held)) continue;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (held >= 0) ::close(held);
  }
}

void sweep_temp_files(const fs::path& home) {
  remove_ended_writers_files(home, home_temp_writer);
  remove_ended_writers_files(home / "themes", theme_temp_writer);
}

}  // namespace halvex_lib::storage
