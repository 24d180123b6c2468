#pragma once
// Outside text (a device name, a reply, a file's content) made fit for a diagnostic: control
// characters (C0, DEL, C1) become visible escapes such as \n, \t or \u{1b}, so that the text can
// neither forge a line nor drive a terminal. One escaper, in the two forms the program shows:
// - DebugText::Quoted, a value named in a message (an AppError's debug form, a reader's fault):
//   in double quotes, `"` and `\` escaped and NUL as \0, so that the value's end is unmistakable;
//   other bytes as they came.
// - DebugText::LogLine, a log line's message and values: quotes and backslashes as they are, but
//   U+2028, U+2029 and bytes that are not UTF-8 (\x{ff}) escaped as well.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvex_core::base {

enum class DebugText { Quoted, LogLine };

namespace detail {

// Length of the well-formed UTF-8 sequence starting at text[i] and its code point, or 0 when the
// bytes there are not one.
inline std::size_t utf8_sequence(std::string_view text, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace detail

inline std::string escape_debug_text(std::string_view text, DebugText form) {
  const bool quoted = form == DebugText::Quoted;
  std::string out;
  out.reserve(text.size() + (quoted ? 2 : 0));
  if (quoted) out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x80) {
      if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else if (quoted && (b == '"' || b == '\\')) {
        out += '\\';
        out += static_cast<char>(b);
      } else if (quoted && b == '\0') {
        out += "\\0";
      } else if (b < 0x20 || b == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = detail::utf8_sequence(text, i, cp);
    if (len == 0) {
      if (quoted) {
        out += static_cast<char>(b);
      } else {
        out += fmt::format("\\x{{{:02x}}}", b);
      }
      ++i;
      continue;
    }
    if ((cp >= 0x80 && cp <= 0x9F) || (!quoted && (cp == 0x2028 || cp == 0x2029))) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  if (quoted) out += '"';
  return out;
}

}  // namespace halvex_core::base
