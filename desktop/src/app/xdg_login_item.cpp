#include "app/xdg_login_item.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "app/log.hpp"
#include "base/regular_file.hpp"
#include "storage/data_home.hpp"
#include "storage/storage_error.hpp"
#include "storage/xdg.hpp"

namespace halvex_lib {

namespace {

namespace fs = std::filesystem;

LoginItemError os_failure(int code) {
  return LoginItemError{storage::os_error_text(code)};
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
std::expected<void, LoginItemError> replace_file(const fs::path& path, std::string_view text) {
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
    if (trim(line.substr(0, equals)) == "Hidden" && trim(line.substr(equals + 1)) == "true") {
      return true;
    }
  }
  return false;
}

XdgLoginItem::XdgLoginItem(storage::Environment env, fs::path executable, std::string app_id)
    : m_env(std::move(env)), m_executable(std::move(executable)), m_app_id(std::move(app_id)) {}

std::expected<fs::path, LoginItemError> XdgLoginItem::entry_path() const {
  auto base = storage::xdg_config_home(m_env);
  if (!base) return std::unexpected(LoginItemError{base.error().display()});
  return *base / "autostart" / (m_app_id + ".desktop");
}

std::expected<bool, LoginItemError> XdgLoginItem::is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  auto text = halvex_core::base::read_regular_file(*path, halvex_core::base::kNoSizeCap);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return false;
    const std::error_code& error = text.error();
    const bool is_system =
        error.category() == std::system_category() || error.category() == std::generic_category();
    return std::unexpected(
        LoginItemError{is_system ? storage::os_error_text(error.value()) : error.message()});
  }
  return !is_hidden_entry(*text);
}

std::expected<void, LoginItemError> XdgLoginItem::enable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (auto made = storage::create_dir_all(path->parent_path()); !made) {
    return std::unexpected(LoginItemError{made.error().display()});
  }
  return replace_file(*path, autostart_entry_text(m_executable));
}

std::expected<void, LoginItemError> XdgLoginItem::disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return std::unexpected(os_failure(errno));
  return {};
}

std::expected<fs::path, LoginItemError> current_executable() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_failure(error.value()));
  return path;
}

}  // namespace halvex_lib
