#include "json/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvex_core::json {
namespace {

// The quoted form names a value in a message (a reader's fault, an AppError's debug form): its
// quotes and backslashes are escaped so the value's end is unmistakable, controls are visible,
// and the rest stays as it came, bytes that are not UTF-8 too.
TEST(QuotedText, EscapesQuotesBackslashesAndControlsOnly) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text and Chinese", "Brisolt-01 设备", "\"Brisolt-01 设备\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"newline, carriage return and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"NUL", std::string("a\0b", 3), "\"a\\0b\""},
      {"escape sequence and DEL", "\x1b[31m\x7f", "\"\\u{1b}[31m\\u{7f}\""},
      {"C1 control introducer",
       "x\xc2\x9b"
       "2J",
       "\"x\\u{9b}2J\""},
      {"line separator as it is",
       "a\xe2\x80\xa8"
       "b",
       "\"a\xe2\x80\xa8"
       "b\""},
      {"bytes that are not UTF-8 as they are", "a\xff\xc3", "\"a\xff\xc3\""},
      {"a C1 control after a broken sequence", "\xe2\xc2\x85", "\"\xe2\\u{85}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::quoted(c.in), c.out);
  }
}

}  // namespace
}  // namespace halvex_core::json
