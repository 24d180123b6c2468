#pragma once
// The single way a theme document becomes a ThemeFile: strict reading, then validation.

#include <string_view>

#include "base/result.hpp"
#include "theme/theme_file.hpp"

namespace halvex_core::theme {

// The name rule for theme, scene and state names: 1 to 64 bytes, each an ASCII letter, digit,
// "_" or "-". A name that passes contains no "/", no NUL and no dot, so it is safe to build a
// file name from; check it before joining any name into a path.
[[nodiscard]] bool is_valid_name(std::string_view name);

// Checks the rules the reader cannot express, in a fixed order, and reports the first that fails
// as ThemeError::Invalid.
[[nodiscard]] Result<void, ThemeError> validate(const ThemeFile& theme);

// Reads the whole document (ThemeError::Json on any reading fault) and validates it. Nothing of a
// document that fails is returned.
[[nodiscard]] Result<ThemeFile, ThemeError> load(std::string_view text);

}  // namespace halvex_core::theme
