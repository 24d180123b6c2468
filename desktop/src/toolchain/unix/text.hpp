#pragma once
// Text helpers for bytes that come from outside (child output, file names): a lossy UTF-8 decode
// for display, trimming by the Unicode White_Space property, and cutting after N scalar values.
// The functions that take UTF-8 expect valid UTF-8 (the result of lossy_utf8, for instance).

#include <cstddef>
#include <string>
#include <string_view>

namespace halvex_lib::toolchain {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal invalid subsequence replaced by one U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Whether the scalar value has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t scalar);

// The text without White_Space scalars at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);

// The leading part of the text that holds at most `count` scalar values.
[[nodiscard]] std::string_view first_scalars(std::string_view utf8, std::size_t count);

// ASCII letters upper-cased; every other byte unchanged.
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace halvex_lib::toolchain
