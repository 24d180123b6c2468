#include "storage/theme_library.hpp"

#include <cerrno>
#include <system_error>

#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "json/text.hpp"
#include "storage/storage_error.hpp"
#include "theme/builtin.hpp"
#include "theme/load.hpp"

namespace halvex_lib::storage {

std::filesystem::path themes_dir(const std::filesystem::path& home) {
  return home / "themes";
}

std::optional<std::filesystem::path> stored_theme_path(const std::filesystem::path& home,
                                                       std::string_view name) {
  if (!halvex_core::theme::is_valid_name(name)) return std::nullopt;
  std::string file_name(name);
  file_name += kThemeFileSuffix;
  return themes_dir(home) / file_name;
}

std::optional<std::string_view> builtin_theme_content(std::string_view name) {
  return halvex_core::theme::builtin_theme_text(name);
}

std::string ThemeReadError::display() const {
  switch (kind) {
    case Kind::Missing:
      return OsError::from_errno(ENOENT).display();
    case Kind::Os:
      return text;
    case Kind::NotUtf8:
      return "内容不是有效的 UTF-8 文本";
  }
  return text;
}

Result<std::string, ThemeReadError> read_theme_text(const std::filesystem::path& path) {
  // The import takes in no more than this either, so every theme it stores reads back.
  auto bytes = halvex_core::base::read_regular_file(path, kThemeDocumentCap);
  if (!bytes) {
    const std::error_code& error = bytes.error();
    if (error == std::errc::no_such_file_or_directory) {
      return std::unexpected(ThemeReadError{ThemeReadError::Kind::Missing, {}});
    }
    std::string text = error.category() == std::system_category()
                           ? OsError::from_error_code(error).display()
                           : error.message();
    return std::unexpected(ThemeReadError{ThemeReadError::Kind::Os, std::move(text)});
  }
  if (!halvex_core::json::is_valid_utf8(*bytes)) {
    return std::unexpected(ThemeReadError{ThemeReadError::Kind::NotUtf8, {}});
  }
  return std::move(*bytes);
}

}  // namespace halvex_lib::storage
