#pragma once
// The six theme documents the program carries, so the light works without any user theme. One
// table serves both the core (loading) and the application (showing the texts); the documents are
// core/themes/*.json, embedded at build time.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "theme/theme_file.hpp"

namespace halvex_core::theme {

struct BuiltinTheme {
  std::string_view name;  // equals theme.name inside the text
  std::string_view text;  // the document as shipped
};

// "default", "minimal", "neon", "nature", "aurora", "focus", in that order. Defined in the
// generated table.
[[nodiscard]] std::span<const BuiltinTheme> builtin_themes();

// The names of builtin_themes(), as a new list in the same order.
[[nodiscard]] std::vector<std::string> builtin_theme_names();

// The document text of the built-in theme of exactly this name (case-sensitive); not read.
[[nodiscard]] std::optional<std::string_view> builtin_theme_text(std::string_view name);

// The built-in theme of exactly this name, read and validated through load() on every call, or
// nothing (also if its text failed to load, which the shipped texts never do).
[[nodiscard]] std::optional<ThemeFile> load_builtin(std::string_view name);

}  // namespace halvex_core::theme
