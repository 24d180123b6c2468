#pragma once
// The user's theme library on disk: one document per file, <data
// home>/themes/<name>.halvex-theme.json, next to the six built-in documents the program carries. A
// path is only ever built from a name that passes the theme name rule, so no name from the page can
// point outside `themes/`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvex_lib::storage {

using halvex_core::Result;

inline constexpr std::string_view kThemeFileSuffix = ".halvex-theme.json";

// The largest theme document the library takes in and reads (the built-in ones are a few KiB): an
// import over it is refused, so what the library stores always reads back, and a larger stored
// file is a read that fails (EFBIG) instead of a read that fills memory.
inline constexpr std::size_t kThemeDocumentCap = 1024 * 1024;

// <home>/themes.
std::filesystem::path themes_dir(const std::filesystem::path& home);

// "<name>.halvex-theme.json" in themes_dir(home); nothing for a name that breaks the name rule
// (which also refuses "/", NUL, dots and the empty name).
[[nodiscard]] std::optional<std::filesystem::path> stored_theme_path(
    const std::filesystem::path& home, std::string_view name);

// The built-in document text of exactly this name, or nothing.
[[nodiscard]] std::optional<std::string_view> builtin_theme_content(std::string_view name);

// Why a stored theme's text could not be read.
struct ThemeReadError {
  enum class Kind { Missing, Os, NotUtf8 };
  Kind kind = Kind::Missing;
  std::string text;  // the system's text for Os

  // The system's text ("{description} (os error {n})"), or the fixed text of a file that is not
  // UTF-8.
  std::string display() const;
};

// The whole file as UTF-8 text. Only a regular file of at most kThemeDocumentCap bytes is read (a
// FIFO would stall the caller, a huge file fill its memory): others are Kind::Os with the
// system's text (EFBIG for one over the cap) or "not a regular file".
[[nodiscard]] Result<std::string, ThemeReadError> read_theme_text(
    const std::filesystem::path& path);

}  // namespace halvex_lib::storage
