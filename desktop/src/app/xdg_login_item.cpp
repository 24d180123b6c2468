#include "app/xdg_login_item.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "app/log.hpp"
#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "storage/data_home.hpp"
#include "storage/storage_error.hpp"
#include "storage/xdg.hpp"

namespace halvex_lib {

namespace {

namespace fs = std::filesystem;

// The largest desktop entry that is read (this program writes about a hundred bytes); a larger one
// is a read that fails.
constexpr std::size_t kLoginItemFileCap = 64 * 1024;

LoginItemError os_failure(int code) {
  return LoginItemError{storage::OsError::from_errno(code).display()};
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `path` in one step, so the session never reads half an entry.
Result<void, LoginItemError> replace_file(const fs::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_failure(errno));
  const bool written = write_all(fd, text);
  const int write_error = errno;
  if (::close(fd) != 0 || !written) {
    const int error = written ? errno : write_error;
    ::unlink(temp.c_str());
    return std::unexpected(os_failure(error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_failure(error));
  }
  return {};
}

// Calls `visit` with each key and value of the [Desktop Entry] group, in file order, until it
// returns true; whether it did.
template <typename Visit>
bool any_main_group_entry(std::string_view text, Visit visit) {
  bool in_main_group = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (visit(trim(line.substr(0, equals)), trim(line.substr(equals + 1)))) return true;
  }
  return false;
}

// Undoes the string escapes of a desktop-entry value.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return out;
}

}  // namespace

std::string autostart_exec_value(const fs::path& executable) {
  // The argument is quoted for the Exec key first; the string escapes of the file come on top.
  std::string quoted = "\"";
  for (const char c : executable.native()) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\':
        quoted += '\\';
        quoted += c;
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  quoted += "\" --autostart";

  std::string value;
  for (const char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string autostart_entry_text(const fs::path& executable) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Halvex\n"
      "Exec={}\n"
      "Terminal=false\n",
      autostart_exec_value(executable));
}

bool is_hidden_entry(std::string_view text) {
  return any_main_group_entry(text, [](std::string_view key, std::string_view value) {
    return key == "Hidden" && value == "true";
  });
}

std::optional<std::string> exec_program(std::string_view value) {
  const std::string command = unescape_value(value);
  std::string program;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < command.size(); ++i) {
    const char c = command[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < command.size()) {
        program += command[++i];
      } else if (c == '%' && i + 1 < command.size() && command[i + 1] == '%') {
        program += command[++i];
      } else {
        program += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ' ' || c == '\t') {
      if (!program.empty()) break;
    } else if (c == '%' && i + 1 < command.size() && command[i + 1] == '%') {
      program += command[++i];
    } else {
      program += c;
    }
  }
  if (program.empty()) return std::nullopt;
  return program;
}

bool is_below_temporary_mount(const fs::path& path, const storage::Environment& env) {
  const fs::path normal = path.lexically_normal();
  if (auto appdir = env.non_empty("APPDIR"); appdir && fs::path(*appdir).is_absolute()) {
    const fs::path mount = fs::path(*appdir).lexically_normal();
    const auto [mount_end, path_at] =
        std::mismatch(mount.begin(), mount.end(), normal.begin(), normal.end());
    // The trailing empty part of "/mount/" matches nothing, and needs not.
    if (mount_end == mount.end() || (std::next(mount_end) == mount.end() && mount_end->empty())) {
      return true;
    }
  }
  return std::any_of(normal.begin(), normal.end(),
                     [](const fs::path& part) { return part.native().starts_with(".mount_"); });
}

Result<fs::path, LoginItemError> lasting_program_path(
    const storage::Environment& env, const Result<fs::path, LoginItemError>& executable) {
  const auto regular_file = [](const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  // Started from an AppImage: the image is what lasts, the executable lives on its mount.
  if (auto image = env.non_empty("APPIMAGE")) {
    const fs::path path(*image);
    if (path.is_absolute() && regular_file(path) && !is_below_temporary_mount(path, env)) {
      return path;
    }
  }
  if (!executable) return std::unexpected(executable.error());
  if (is_below_temporary_mount(*executable, env)) {
    return std::unexpected(
        LoginItemError{fmt::format("程序位于临时挂载点下: {}", executable->string())});
  }
  if (!executable->is_absolute() || !regular_file(*executable)) {
    return std::unexpected(LoginItemError{fmt::format("程序文件不存在: {}", executable->string())});
  }
  return *executable;
}

XdgLoginItem::XdgLoginItem(storage::Environment env, Result<fs::path, LoginItemError> program,
                           std::string app_id)
    : m_env(std::move(env)), m_program(std::move(program)), m_app_id(std::move(app_id)) {}

Result<fs::path, LoginItemError> XdgLoginItem::entry_path() const {
  auto base = storage::xdg_config_home(m_env);
  if (!base) return std::unexpected(LoginItemError{base.error().display()});
  return *base / "autostart" / (m_app_id + ".desktop");
}

Result<bool, LoginItemError> XdgLoginItem::is_enabled() {
  const fs::path path = TRY(entry_path());
  auto text = halvex_core::base::read_regular_file(path, kLoginItemFileCap);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return false;
    const std::error_code& error = text.error();
    const bool is_system =
        error.category() == std::system_category() || error.category() == std::generic_category();
    return std::unexpected(LoginItemError{
        is_system ? storage::OsError::from_error_code(error).display() : error.message()});
  }
  return !is_hidden_entry(*text);
}

Result<void, LoginItemError> XdgLoginItem::enable() {
  const fs::path path = TRY(entry_path());
  if (auto made = storage::create_dir_all(path.parent_path()); !made) {
    return std::unexpected(LoginItemError{made.error().display()});
  }
  if (!m_program) return std::unexpected(m_program.error());
  return replace_file(path, autostart_entry_text(*m_program));
}

Result<void, LoginItemError> XdgLoginItem::disable() {
  const fs::path path = TRY(entry_path());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failure(errno));
  return {};
}

void XdgLoginItem::repoint_stale_entry() {
  if (!m_program) return;
  auto path = entry_path();
  if (!path) return;
  auto text = halvex_core::base::read_regular_file(*path, kLoginItemFileCap);
  if (!text || is_hidden_entry(*text)) return;
  std::optional<std::string> program;
  any_main_group_entry(*text, [&program](std::string_view key, std::string_view value) {
    if (key != "Exec") return false;
    program = exec_program(value);
    return true;
  });
  if (program) {
    struct stat st {};
    const bool exists = ::stat(program->c_str(), &st) == 0;
    if (exists && !is_below_temporary_mount(*program, m_env)) return;
  }
  if (!enable()) return;
  log.info("登录项指向的程序已失效，已改为本程序",
           {halvex_core::logging::field("stale", program.value_or("")),
            halvex_core::logging::field("program", m_program->string())});
}

Result<fs::path, LoginItemError> current_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_failure(error.value()));
  return path;
}

}  // namespace halvex_lib
