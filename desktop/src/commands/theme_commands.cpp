#include "commands/theme_commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "commands/command_bodies.hpp"
#include "commands/theme_activation.hpp"
#include "json/text.hpp"
#include "storage/data_home.hpp"
#include "storage/theme_library.hpp"
#include "theme/builtin.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {
namespace {

namespace fs = std::filesystem;
using halvex_core::async::LockPoisoned;
using storage::kThemeFileSuffix;
using storage::read_theme_text;
using storage::stored_theme_path;
using storage::ThemeReadError;
using storage::themes_dir;

AppError theme_not_found(std::string_view name) {
  return AppError::not_found(fmt::format("主题不存在: {}", name));
}

bool is_builtin(std::string_view name) {
  return builtin_theme_content(name).has_value();
}

// Writes all of `text` to the open descriptor; the system's error number on failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Creates or truncates the file (mode 0666 less the umask) and writes the text.
Result<void, int> write_file(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  const int written = write_all(fd, text);
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (written != 0) return std::unexpected(written);
  if (closed != 0) return std::unexpected(closed);
  return {};
}

// Replaces the file with the text through a new file next to it that is renamed over it once
// complete, so a write that fails half-way (a full disk) leaves the stored theme as it was.
Result<void, int> replace_file(const fs::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  // Not ending in the theme suffix: the library never lists a file being written.
  fs::path temp = path.parent_path() / fmt::format(".{}.{}.{}.tmp", path.filename().native(),
                                                   ::getpid(), counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return std::unexpected(errno);
  int failure = write_all(fd, text);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(failure);
  }
  return {};
}

CommandResult get_themes_body(AppHandle& app, const CommandArgs&) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& meta : get_themes(app.environment())) list.push_back(meta.to_json());
  return list;
}

CommandResult get_theme_body(AppHandle& app, const CommandArgs& args) {
  return TRY(get_theme(app.environment(), args.text("name")));
}

CommandResult import_theme_body(AppHandle& app, const CommandArgs& args) {
  return TRY(import_theme(app.environment(), args.text("content")));
}

CommandResult delete_theme_body(AppHandle& app, const CommandArgs& args) {
  TRY(delete_theme(app, args.text("name")));
  nlohmann::ordered_json ok;
  ok["ok"] = true;
  return ok;
}

asio::awaitable<CommandResult> export_theme_body(std::shared_ptr<AppHandle> app, CommandArgs args) {
  std::string name = args.text("name");
  auto exported = co_await export_theme(std::move(app), std::move(name));
  if (!exported) co_return std::unexpected(std::move(exported.error()));
  co_return exported->to_json();
}

}  // namespace

nlohmann::ordered_json ThemeMeta::to_json() const {
  nlohmann::ordered_json value;
  value["name"] = name;
  value["builtin"] = builtin;
  return value;
}

nlohmann::ordered_json ExportThemeResult::to_json() const {
  nlohmann::ordered_json value;
  value["status"] = status == Status::Exported ? "exported" : "cancelled";
  value["fileName"] = file_name ? nlohmann::ordered_json(*file_name) : nullptr;
  return value;
}

std::vector<ThemeMeta> get_themes(const storage::Environment& environment) {
  std::vector<ThemeMeta> list;
  for (auto& name : halvex_core::theme::builtin_theme_names()) {
    list.push_back({std::move(name), true});
  }
  auto home = storage::ensure_home(environment);
  if (!home) return list;
  std::error_code ec;
  fs::directory_iterator it(themes_dir(*home), ec);
  // The directory's own order; the names are listed, not checked or opened.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    if (!halvex_core::json::is_valid_utf8(file) || !file.ends_with(kThemeFileSuffix)) continue;
    list.push_back({file.substr(0, file.size() - kThemeFileSuffix.size()), false});
  }
  return list;
}

Result<std::string, AppError> get_theme(const storage::Environment& environment,
                                        std::string_view name) {
  if (auto builtin = builtin_theme_content(name)) return std::string(*builtin);
  if (!halvex_core::theme::is_valid_name(name)) return std::unexpected(theme_not_found(name));
  auto home = storage::ensure_home(environment);
  if (!home) return std::unexpected(internal(home.error()));
  const auto path = stored_theme_path(*home, name);
  if (!path) return std::unexpected(theme_not_found(name));
  auto text = read_theme_text(*path);
  if (!text) return std::unexpected(theme_not_found(name));
  return std::move(*text);
}

Result<std::string, AppError> import_theme(const storage::Environment& environment,
                                           std::string_view content) {
  // Every read of a stored theme stops at this size: a larger document would be stored but never
  // read back.
  if (content.size() > storage::kThemeDocumentCap) {
    return std::unexpected(AppError::theme_invalid(fmt::format(
        "主题文件过大: {} 字节，上限 {} 字节", content.size(), storage::kThemeDocumentCap)));
  }
  auto loaded = halvex_core::theme::load(content);
  if (!loaded) return std::unexpected(AppError::theme_invalid(loaded.error().display()));
  std::string name = std::move(loaded->theme.name);
  if (is_builtin(name))
    return std::unexpected(AppError::conflict(fmt::format("与内置主题同名: {}", name)));
  auto home = storage::ensure_home(environment);
  if (!home) return std::unexpected(internal(home.error()));
  if (auto made = storage::create_dir_all(themes_dir(*home)); !made) {
    return std::unexpected(internal(made.error()));
  }
  // The document passed the name rule, so the path exists; checked again all the same.
  const auto path = stored_theme_path(*home, name);
  if (!path) return std::unexpected(AppError::theme_invalid(fmt::format("主题不存在: {}", name)));
  if (auto written = replace_file(*path, content); !written) {
    return std::unexpected(internal(storage::OsError::from_errno(written.error()).display()));
  }
  return name;
}

Result<void, AppError> delete_theme(AppHandle& app, std::string_view name) {
  if (is_builtin(name)) {
    return std::unexpected(AppError::theme_builtin(fmt::format("内置主题不可删除: {}", name)));
  }
  if (!halvex_core::theme::is_valid_name(name)) {
    return std::unexpected(AppError::bad_request(fmt::format("主题名称非法: {}", name)));
  }
  auto home = storage::ensure_home(app.environment());
  if (!home) return std::unexpected(internal(home.error()));
  const fs::path path = *stored_theme_path(*home, name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::unexpected(theme_not_found(name));

  auto active = app.state().shared->theme_name.get();
  if (!active) return std::unexpected(internal(LockPoisoned{}, LockName::ThemeName));
  const bool was_active = *active == name;
  if (was_active) TRY(set_active_theme(app, "default"));
  if (::unlink(path.c_str()) != 0) {
    const int failure = errno;
    if (was_active)
      ignore_result(set_active_theme(app, name),
                    "the failed unlink is the answer; the theme is restored as far as it can be");
    return std::unexpected(internal(storage::OsError::from_errno(failure).display()));
  }
  return {};
}

Result<void, AppError> validate_export_theme_name(std::string_view name) {
  if (!halvex_core::theme::is_valid_name(name)) {
    return std::unexpected(AppError::bad_request(fmt::format("主题名称非法: {}", name)));
  }
  if (is_builtin(name)) {
    return std::unexpected(AppError::theme_builtin(fmt::format("内置主题不可导出: {}", name)));
  }
  return {};
}

Result<std::string, AppError> prepare_theme_export(std::string_view name,
                                                   std::optional<std::string> stored) {
  TRY(validate_export_theme_name(name));
  if (!stored) return std::unexpected(theme_not_found(name));
  auto loaded = halvex_core::theme::load(*stored);
  if (!loaded) return std::unexpected(AppError::theme_invalid(loaded.error().display()));
  return std::move(*stored);
}

asio::awaitable<Result<ExportThemeResult, AppError>> export_theme(std::shared_ptr<AppHandle> app,
                                                                  std::string name) {
  if (auto valid = validate_export_theme_name(name); !valid) {
    co_return std::unexpected(std::move(valid.error()));
  }
  auto home = storage::ensure_home(app->environment());
  if (!home) co_return std::unexpected(internal(home.error()));
  std::optional<std::string> stored;
  auto read = read_theme_text(*stored_theme_path(*home, name));
  if (read) {
    stored = std::move(*read);
  } else if (read.error().kind != ThemeReadError::Kind::Missing) {
    co_return std::unexpected(internal(read.error()));
  }
  auto text = prepare_theme_export(name, std::move(stored));
  if (!text) co_return std::unexpected(std::move(text.error()));

  std::string proposed = name + std::string(kThemeFileSuffix);
  SaveDialogRequest request;
  request.file_name = proposed;
  request.filters.push_back(FileFilter{"Halvex 主题", {"json"}});
  DialogAnswer answer = co_await ask_save(app->dialogs(), std::move(request));
  if (!answer) co_return std::unexpected(internal(answer.error()));
  if (!*answer) {
    co_return ExportThemeResult{ExportThemeResult::Status::Cancelled, std::nullopt};
  }
  const fs::path& chosen = **answer;
  if (auto written = write_file(chosen, *text); !written) {
    co_return std::unexpected(internal(storage::OsError::from_errno(written.error()).display()));
  }
  std::string file_name = chosen.filename().native();
  if (file_name.empty() || !halvex_core::json::is_valid_utf8(file_name)) {
    file_name = std::move(proposed);
  }
  co_return ExportThemeResult{ExportThemeResult::Status::Exported, std::move(file_name)};
}

void plug_theme_commands(CommandBodies& bodies) {
  bodies.plug_sync("get_themes", get_themes_body);
  bodies.plug_sync("get_theme", get_theme_body);
  bodies.plug_sync("import_theme", import_theme_body);
  bodies.plug_sync("delete_theme", delete_theme_body);
  bodies.plug_async("export_theme", export_theme_body);
}

}  // namespace halvex_lib::commands
