#pragma once
// Text helpers of the strict reader: UTF-8 validity, fault positions, and the forms in which its
// messages show values and names.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace halvex_core::json {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Line and column of a fault offset: the line counts the line feeds before the offset (from 1),
// the column the bytes between the start of that line and the offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset);

// A double as the messages show it: the shortest text that reads back to the same value, in
// plain notation with at least one decimal place while the decimal point lies within 16 digits
// of the first digit, otherwise in exponent form ("1e300", "1.8446744073709552e19").
std::string format_float(double value);

// A text in double quotes with quotes, backslashes and control characters escaped (the quoted
// form of base::escape_debug_text).
std::string quoted(std::string_view s);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace halvex_core::json
