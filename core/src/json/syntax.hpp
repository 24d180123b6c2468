#pragma once
// The syntax side of the strict reader: one pass over a text that records its tokens and stops at
// the first syntax fault, which it names the way the grammar position calls for ("expected `:`",
// "trailing comma", "EOF while parsing a string", …) together with the offset its line and column
// are taken from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex_core::json {

// Arrays and objects may nest this deep (the root counting as level 1); one level more is a
// syntax fault "recursion limit exceeded".
inline constexpr std::size_t kMaxNestingDepth = 127;

namespace syntax {

// One token of the scanned text.
struct Event {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,
    Negative,
    Float,
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
  };
  Kind kind = Kind::Null;
  std::uint32_t start = 0;   // offset of the token's first byte
  std::uint32_t end = 0;     // offset just past the token
  std::uint32_t length = 0;  // String and Key: byte count of the decoded text in Scan::strings
  std::uint64_t bits = 0;    // the value (Bool, Unsigned, Negative, Float) or the strings offset
};

// The first syntax fault: its description and the offset the position is taken from (bytes
// consumed when the fault was seen; a fault that concerns the byte at index i uses i + 1).
struct Fault {
  std::string description;
  std::size_t offset = 0;
  // The fault lies in the container's own punctuation where the reader has already put the
  // member's key or element index on the path (the colon after a key; a comma, bracket or end
  // of text in an array), so it is reported without that segment. Faults inside a value keep it.
  bool member_pending = false;
};

// A text's tokens up to its first syntax fault, if any.
struct Scan {
  std::vector<Event> events;
  std::string strings;  // the decoded text of the String and Key tokens, one after the other
  std::optional<Fault> fault;
};

// Scans the whole text; never throws for any input. A byte-order mark is a fault, and so is
// nesting deeper than kMaxNestingDepth (found before the stack of a recursive reader could be).
Scan scan(std::string_view text);

// The offset of the first byte at or after `i` that is not JSON white space.
std::size_t skip_space(std::string_view text, std::size_t i);

}  // namespace syntax
}  // namespace halvex_core::json
