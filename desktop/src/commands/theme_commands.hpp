#pragma once
// The theme library commands: list, fetch, import, delete and export the user's theme documents.
// Documents cross to the page as JSON text and are stored byte for byte as received; the library
// never rewrites one. Built-in themes are listed and fetched but never written, deleted or
// exported.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "commands/app_error.hpp"
#include "storage/environment.hpp"
#include "storage/theme_library.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_lib::commands {

namespace asio = boost::asio;

class CommandBodies;

// The built-in documents are the storage module's; commands name them as before.
using storage::builtin_theme_content;

// One entry of the theme list (not the document's own theme::ThemeMeta).
struct ThemeMeta {
  std::string name;
  bool builtin = false;

  // {"name", "builtin"}.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const ThemeMeta&, const ThemeMeta&) = default;
};

struct ExportThemeResult {
  enum class Status { Exported, Cancelled };
  Status status = Status::Cancelled;
  std::optional<std::string> file_name;  // the written file's name; nothing when cancelled

  // {"status": "exported" | "cancelled", "fileName": text or null}.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const ExportThemeResult&, const ExportThemeResult&) = default;
};

// The built-ins in their order, then every file of the library named "<name>.halvex-theme.json"
// in directory order (names that are not UTF-8 are skipped; no other rule applies, and no file is
// opened). Never fails: without a data home or a library, the built-ins alone.
[[nodiscard]] std::vector<ThemeMeta> get_themes(const storage::Environment& environment);

// The built-in text, or the stored text as it is (not validated). "NOT_FOUND" "主题不存在: {}"
// for a name off the name rule (no path is built) and for any read failure (also a stored file
// over the library's size cap).
[[nodiscard]] Result<std::string, AppError> get_theme(const storage::Environment& environment,
                                                      std::string_view name);

// Validates the document and writes `content` unchanged under its theme name (creating themes/),
// replacing a stored theme of that name; returns the name. A document over the library's size
// cap is "THEME_INVALID" with a text saying so. Emits nothing, activates nothing.
[[nodiscard]] Result<std::string, AppError> import_theme(const storage::Environment& environment,
                                                         std::string_view content);

// Removes a stored theme. When it is the active one, "default" is activated first, and the theme
// again should the removal fail.
[[nodiscard]] Result<void, AppError> delete_theme(AppHandle& app, std::string_view name);

// The export name checks: "BAD_REQUEST" "主题名称非法: {}" off the name rule, then
// "THEME_BUILTIN" "内置主题不可导出: {}".
[[nodiscard]] Result<void, AppError> validate_export_theme_name(std::string_view name);

// The text an export writes: the checks above, then "NOT_FOUND" without a stored text and
// "THEME_INVALID" for a text that no longer loads; otherwise the stored text unchanged.
[[nodiscard]] Result<std::string, AppError> prepare_theme_export(std::string_view name,
                                                                 std::optional<std::string> stored);

// Exports a stored theme to a file the user picks in the save dialog, awaiting the answer
// without holding a thread. Every refusal comes before the dialog is shown.
[[nodiscard]] asio::awaitable<Result<ExportThemeResult, AppError>> export_theme(
    std::shared_ptr<AppHandle> app, std::string name);

// Plugs get_themes, get_theme, import_theme, delete_theme and export_theme into their rows.
void plug_theme_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
