#include "theme/builtin.hpp"

#include "theme/load.hpp"

namespace halvex_core::theme {

std::vector<std::string> builtin_theme_names() {
  std::vector<std::string> names;
  names.reserve(builtin_themes().size());
  for (const auto& builtin : builtin_themes()) names.emplace_back(builtin.name);
  return names;
}

std::optional<std::string_view> builtin_theme_text(std::string_view name) {
  for (const auto& builtin : builtin_themes()) {
    if (builtin.name == name) return builtin.text;
  }
  return std::nullopt;
}

std::optional<ThemeFile> load_builtin(std::string_view name) {
  const auto text = builtin_theme_text(name);
  if (!text) return std::nullopt;
  auto theme = load(*text);
  if (!theme) return std::nullopt;
  return std::move(*theme);
}

}  // namespace halvex_core::theme
