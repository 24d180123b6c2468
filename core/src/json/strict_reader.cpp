#include "json/strict_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace halvex_core::json {

namespace {

using Event = StrictReader::Event;
using Kind = StrictReader::Event::Kind;

// A fault found while scanning: its description and the offset the position is taken from
// (bytes consumed when the fault was seen; a fault that concerns the byte at index i uses i + 1).
struct Fault {
  std::string description;
  std::size_t offset = 0;
  // The fault lies in the container's own punctuation where the reader has already put the
  // member's key or element index on the path (the colon after a key; a comma, bracket or end
  // of text in an array), so it is reported without that segment. Faults inside a value keep it.
  bool member_pending = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// Start of the token that follows a token ending at `end`: white space, at most one separator,
// white space. The scanner has already checked the structure, so this is all that can be there.
std::size_t token_start_after(std::string_view text, std::size_t end) {
  std::size_t i = skip_space(text, end);
  if (i < text.size() && (text[i] == ',' || text[i] == ':')) i = skip_space(text, i + 1);
  return i;
}

// End of a well-formed string token that starts with the quote at `start`.
std::size_t string_end(std::string_view text, std::size_t start) {
  std::size_t i = start + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

// End of a well-formed number token starting at `start`.
std::size_t number_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else {
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
  }
  return i;
}


// What the scanner expects next; used to name a syntax fault the way the grammar position
// calls for.
enum class Expect {
  RootValue,
  AfterRoot,
  ObjectFirstKey,  // after "{": a key or "}"
  Colon,           // after a key
  Value,           // after ":"
  ObjectNext,      // after a member: "," or "}"
  ArrayFirst,      // after "[": a value or "]"
  ArrayNext,       // after an element: "," or "]"
};

std::optional<Fault> string_fault(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  const auto eof = [&] { return Fault{"EOF while parsing a string", n}; };
  std::size_t j = start + 1;
  const auto read_hex4 = [&](std::uint32_t& out) -> std::optional<Fault> {
    out = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (j >= n) return eof();
      if (!is_hex(text[j])) return Fault{"invalid escape", j + 1};
      out = out * 16 + static_cast<std::uint32_t>(hex_value(text[j]));
      ++j;
    }
    return std::nullopt;
  };
  while (true) {
    if (j >= n) return eof();
    const char c = text[j];
    if (c == '"') {
      ++j;
      if (!is_valid_utf8(text.substr(start + 1, j - start - 2))) {
        return Fault{"invalid unicode code point", j};
      }
      return std::nullopt;
    }
    if (c == '\\') {
      ++j;
      if (j >= n) return eof();
      const char e = text[j++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          continue;
        case 'u': {
          std::uint32_t cp = 0;
          if (auto f = read_hex4(cp)) return f;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return Fault{"lone leading surrogate in hex escape", j};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (j >= n) return eof();
            if (text[j] != '\\') return Fault{"unexpected end of hex escape", j + 1};
            ++j;
            if (j >= n) return eof();
            if (text[j] != 'u') return Fault{"unexpected end of hex escape", j + 1};
            ++j;
            std::uint32_t low = 0;
            if (auto f = read_hex4(low)) return f;
            if (low < 0xDC00 || low > 0xDFFF) {
              return Fault{"lone leading surrogate in hex escape", j};
            }
          }
          continue;
        }
        default:
          return Fault{"invalid escape", j};
      }
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return Fault{"control character (\\u0000-\\u001F) found while parsing a string", j + 1};
    }
    ++j;
  }
}

std::optional<Fault> number_fault(std::string_view text, std::size_t start) {
  const std::size_t n = text.size();
  std::size_t j = start;
  if (text[j] == '-') ++j;
  if (j >= n) return Fault{"invalid number", n};
  if (text[j] == '0') {
    ++j;
    if (j < n && is_digit(text[j])) return Fault{"invalid number", j + 1};
  } else if (is_digit(text[j])) {
    while (j < n && is_digit(text[j])) ++j;
  } else {
    return Fault{"invalid number", j + 1};
  }
  bool integral = true;
  if (j < n && text[j] == '.') {
    integral = false;
    ++j;
    if (j >= n) return Fault{"EOF while parsing a value", n};
    if (!is_digit(text[j])) return Fault{"invalid number", j + 1};
    while (j < n && is_digit(text[j])) ++j;
  }
  if (j < n && (text[j] == 'e' || text[j] == 'E')) {
    integral = false;
    ++j;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    if (j >= n) return Fault{"invalid number", n};
    if (!is_digit(text[j])) return Fault{"invalid number", j + 1};
    while (j < n && is_digit(text[j])) ++j;
  }
  // A well-formed number still fails when it does not fit a double.
  const std::string token(text.substr(start, j - start));
  if (!integral || token.size() > 19) {
    const double value = std::strtod(token.c_str(), nullptr);
    if (std::isinf(value)) return Fault{"number out of range", j};
  }
  return std::nullopt;
}

std::optional<Fault> literal_fault(std::string_view text, std::size_t start) {
  const std::string_view literal = text[start] == 't'   ? "true"
                                   : text[start] == 'f' ? "false"
                                                        : "null";
  for (std::size_t k = 1; k < literal.size(); ++k) {
    if (start + k >= text.size()) return Fault{"EOF while parsing a value", text.size()};
    if (text[start + k] != literal[k]) return Fault{"expected ident", start + k + 1};
  }
  return std::nullopt;
}

// The fault of the value token at `i` (after white space), or nothing when it is well formed.
std::optional<Fault> value_fault(std::string_view text, std::size_t i) {
  if (i >= text.size()) return Fault{"EOF while parsing a value", text.size()};
  const char c = text[i];
  if (c == '"') return string_fault(text, i);
  if (c == '-' || is_digit(c)) return number_fault(text, i);
  if (c == 't' || c == 'f' || c == 'n') return literal_fault(text, i);
  if (c == '{' || c == '[') return std::nullopt;
  return Fault{"expected value", i + 1};
}

// Names the syntax fault that stopped the scan, given where the scan was (`cursor`, the end of
// the last accepted token) and what the grammar expects there. The underlying parser only says
// that the text is malformed; the description comes from walking the grammar from that point.
Fault diagnose(std::string_view text, std::size_t cursor, Expect expect, bool in_array,
               std::size_t parser_position) {
  const std::size_t n = text.size();
  std::size_t i = cursor;
  const Expect after_value = in_array ? Expect::ArrayNext : Expect::ObjectNext;
  // Only reached if the parser refused text that this walk finds well formed; the two agree on
  // the grammar, so this is a safety net rather than an expected outcome.
  const auto unexplained = [&](bool member_pending = false) {
    return Fault{"syntax error", std::min(parser_position, n), member_pending};
  };
  // A few steps are enough: the fault lies within the next separator and token.
  for (int step = 0; step < 6; ++step) {
    i = skip_space(text, i);
    switch (expect) {
      case Expect::RootValue:
      case Expect::Value:
        if (auto f = value_fault(text, i)) return *f;
        if (i < n && (text[i] == '{' || text[i] == '[')) {
          return unexplained();
        }
        i = text[i] == '"' ? string_end(text, i)
            : (text[i] == 't' || text[i] == 'n') ? i + 4
            : text[i] == 'f'                     ? i + 5
                                                 : number_end(text, i);
        expect = expect == Expect::RootValue ? Expect::AfterRoot : after_value;
        break;
      case Expect::AfterRoot:
        if (i < n) return Fault{"trailing characters", i + 1};
        return unexplained();
      case Expect::Colon:
        if (i >= n) return Fault{"EOF while parsing an object", n, true};
        if (text[i] != ':') return Fault{"expected `:`", i + 1, true};
        ++i;
        expect = Expect::Value;
        break;
      case Expect::ObjectFirstKey:
      case Expect::ObjectNext: {
        if (i >= n) return Fault{"EOF while parsing an object", n};
        if (expect == Expect::ObjectNext) {
          if (text[i] == '}') return unexplained();
          if (text[i] != ',') return Fault{"expected `,` or `}`", i + 1};
          i = skip_space(text, i + 1);
          if (i >= n) return Fault{"EOF while parsing a value", n};
          if (text[i] == '}') return Fault{"trailing comma", i + 1};
        } else if (text[i] == '}') {
          return unexplained();
        }
        if (text[i] != '"') return Fault{"key must be a string", i + 1};
        if (auto f = string_fault(text, i)) return *f;
        i = string_end(text, i);
        expect = Expect::Colon;
        break;
      }
      case Expect::ArrayFirst:
      case Expect::ArrayNext:
        if (i >= n) return Fault{"EOF while parsing a list", n, true};
        if (text[i] == ']') return unexplained(true);
        if (expect == Expect::ArrayNext) {
          if (text[i] != ',') return Fault{"expected `,` or `]`", i + 1, true};
          i = skip_space(text, i + 1);
          if (i >= n) return Fault{"EOF while parsing a value", n, true};
          if (text[i] == ']') return Fault{"trailing comma", i + 1, true};
        }
        expect = Expect::Value;
        break;
    }
  }
  return unexplained();
}

// Records the parser's events with the byte range of each token, and stops at the first syntax
// fault (including nesting that goes too deep).
class Recorder {
 public:
  Recorder(std::string_view text, std::vector<Event>& events, std::string& strings)
      : m_text(text), m_events(events), m_strings(strings) {}

  bool null() { return scalar(Kind::Null, 4, 0); }
  bool boolean(bool value) { return scalar(Kind::Bool, value ? 4 : 5, value ? 1 : 0); }
  bool number_integer(std::int64_t value) {
    return number(value < 0 ? Kind::Negative : Kind::Unsigned, std::bit_cast<std::uint64_t>(value));
  }
  bool number_unsigned(std::uint64_t value) { return number(Kind::Unsigned, value); }
  bool number_float(double value, const std::string& /*raw*/) {
    return number(Kind::Float, std::bit_cast<std::uint64_t>(value));
  }
  bool string(std::string& value) { return text_token(Kind::String, value); }
  bool key(std::string& value) { return text_token(Kind::Key, value); }
  bool binary(nlohmann::json::binary_t& /*value*/) { return false; }

  bool start_object(std::size_t /*size*/) { return open(Kind::BeginObject, false); }
  bool start_array(std::size_t /*size*/) { return open(Kind::BeginArray, true); }
  bool end_object() { return close(Kind::EndObject); }
  bool end_array() { return close(Kind::EndArray); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    const bool in_array = !m_stack.empty() && m_stack.back();
    m_fault = diagnose(m_text, m_cursor, m_expect, in_array, position);
    return false;
  }

  // After the parser accepted the whole value: only white space may follow. (The parser treats
  // a NUL byte as the end of its input, so this check is not left to it.)
  void check_rest() {
    if (m_fault) return;
    const std::size_t i = skip_space(m_text, m_cursor);
    if (i < m_text.size()) m_fault = Fault{"trailing characters", i + 1};
  }

  std::optional<Fault> fault() const { return m_fault; }

 private:
  void push(Kind kind, std::size_t start, std::size_t end, std::uint64_t bits,
            std::uint32_t length = 0) {
    m_events.push_back(Event{kind, static_cast<std::uint32_t>(start),
                             static_cast<std::uint32_t>(end), length, bits});
    m_cursor = end;
  }

  void after_value() {
    if (m_stack.empty()) {
      m_expect = Expect::AfterRoot;
    } else {
      m_expect = m_stack.back() ? Expect::ArrayNext : Expect::ObjectNext;
    }
  }

  bool scalar(Kind kind, std::size_t length, std::uint64_t bits) {
    const std::size_t start = token_start_after(m_text, m_cursor);
    push(kind, start, start + length, bits);
    after_value();
    return true;
  }

  bool number(Kind kind, std::uint64_t bits) {
    const std::size_t start = token_start_after(m_text, m_cursor);
    const std::size_t end = number_end(m_text, start);
    // The parser ends a number before a digit that follows a leading zero ("01") and would
    // read that digit as the next token; it is a malformed number.
    if (end < m_text.size() && is_digit(m_text[end])) {
      m_fault = Fault{"invalid number", end + 1};
      return false;
    }
    push(kind, start, end, bits);
    after_value();
    return true;
  }

  bool text_token(Kind kind, const std::string& value) {
    const std::size_t start = token_start_after(m_text, m_cursor);
    const std::size_t end = string_end(m_text, start);
    const std::size_t offset = m_strings.size();
    m_strings += value;
    push(kind, start, end, offset, static_cast<std::uint32_t>(value.size()));
    if (kind == Kind::Key) {
      m_expect = Expect::Colon;
    } else {
      after_value();
    }
    return true;
  }

  bool open(Kind kind, bool is_array) {
    const std::size_t start = token_start_after(m_text, m_cursor);
    if (m_stack.size() + 1 > kMaxNestingDepth) {
      m_fault = Fault{"recursion limit exceeded", start + 1};
      return false;
    }
    push(kind, start, start + 1, 0);
    m_stack.push_back(is_array);
    m_expect = is_array ? Expect::ArrayFirst : Expect::ObjectFirstKey;
    return true;
  }

  bool close(Kind kind) {
    const std::size_t start = token_start_after(m_text, m_cursor);
    push(kind, start, start + 1, 0);
    m_stack.pop_back();
    after_value();
    return true;
  }

  std::string_view m_text;
  std::vector<Event>& m_events;
  std::string& m_strings;
  std::size_t m_cursor = 0;
  Expect m_expect = Expect::RootValue;
  std::vector<bool> m_stack;  // true: array
  std::optional<Fault> m_fault;
};

// Line and column of a fault offset: the line counts the line feeds before the offset, the
// column the bytes between the start of that line and the offset.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const auto feeds = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return {feeds + 1, offset - line_start};
}

// A double as the messages show it: the shortest text that reads back to the same value, in
// plain notation with at least one decimal place while the decimal point lies within 16 digits
// of the first digit, otherwise in exponent form ("1e300", "1.8446744073709552e19").
std::string format_float(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t k = pos; k < e; ++k) {
    if (sci[k] != '.') digits += sci[k];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // position of the decimal point after the first digit
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", point - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", point - 1);
  }
  return out;
}

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() &&
                   static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
          ++i;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::vector<std::string_view> primary_names(const RecordSchema& schema) {
  std::vector<std::string_view> names;
  names.reserve(schema.fields.size());
  for (const auto& f : schema.fields) names.push_back(f.name);
  return names;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

std::string ReadError::message() const {
  return fmt::format("{} at line {} column {}", description, line, column);
}

std::string ReadError::message_with_path() const {
  if (path.empty()) return message();
  return fmt::format("{}: {}", path, message());
}


namespace {

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& segment : path) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

bool is_container_start(Kind kind) { return kind == Kind::BeginObject || kind == Kind::BeginArray; }

}  // namespace

StrictReader::StrictReader(std::string_view text) : m_text(text) {
  std::optional<Fault> fault;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    fault = Fault{"document too large", 0};
  } else if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    // A byte-order mark is not white space; the parser underneath would skip it.
    fault = Fault{"expected value", 1};
  } else {
    Recorder recorder(text, m_events, m_strings);
    bool accepted = false;
    try {
      accepted = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &recorder);
    } catch (const nlohmann::json::exception&) {
      accepted = false;
    }
    if (accepted) recorder.check_rest();
    fault = recorder.fault();
    if (!accepted && !fault) fault = Fault{"syntax error", text.size()};
  }
  if (fault) {
    const auto [line, column] = line_and_column(text, fault->offset);
    m_scan_fault = ReadError{ErrorKind::Syntax, std::move(fault->description), {}, line, column};
    m_scan_fault_member_pending = fault->member_pending;
  }
}

const StrictReader::Event* StrictReader::peek() {
  if (m_error) return nullptr;
  if (m_next < m_events.size()) return &m_events[m_next];
  if (m_scan_fault) {
    m_error = *m_scan_fault;
    const bool drop_member = m_scan_fault_member_pending && !m_path.empty();
    m_error->path = join_path(
        std::vector<std::string>(m_path.begin(), m_path.end() - (drop_member ? 1 : 0)));
  } else {
    fail(ErrorKind::Syntax, "EOF while parsing a value", m_text.size());
  }
  return nullptr;
}

std::string_view StrictReader::text_of(const Event& event) const {
  return std::string_view(m_strings).substr(static_cast<std::size_t>(event.bits), event.length);
}

std::string StrictReader::describe(const Event& event) const {
  switch (event.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return event.bits != 0 ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", event.bits);
    case Kind::Negative:
      return fmt::format("integer `{}`", std::bit_cast<std::int64_t>(event.bits));
    case Kind::Float:
      return fmt::format("floating point `{}`", format_float(std::bit_cast<double>(event.bits)));
    case Kind::String:
    case Kind::Key:
      return "string " + quoted(text_of(event));
    case Kind::BeginArray:
    case Kind::EndArray:
      return "sequence";
    case Kind::BeginObject:
    case Kind::EndObject:
      return "map";
  }
  return "value";
}

void StrictReader::fail(ErrorKind kind, std::string description, std::size_t offset) {
  if (m_error) return;
  const auto [line, column] = line_and_column(m_text, offset);
  m_error = ReadError{kind, std::move(description), join_path(m_path), line, column};
}

void StrictReader::fail_type(const Event& event, std::string_view expected) {
  // A scalar is read before it is judged; an array or object is refused at its opening bracket.
  const std::size_t offset = is_container_start(event.kind) ? event.start : event.end;
  fail(ErrorKind::Data, fmt::format("invalid type: {}, expected {}", describe(event), expected),
       offset);
}

std::string StrictReader::read_string() {
  const Event* e = peek();
  if (e == nullptr) return {};
  if (e->kind != Kind::String) {
    fail_type(*e, "a string");
    return {};
  }
  ++m_next;
  return std::string(text_of(*e));
}

bool StrictReader::read_bool() {
  const Event* e = peek();
  if (e == nullptr) return false;
  if (e->kind != Kind::Bool) {
    fail_type(*e, "a boolean");
    return false;
  }
  ++m_next;
  return e->bits != 0;
}

std::uint64_t StrictReader::read_unsigned_of(std::uint64_t max, std::string_view width) {
  const Event* e = peek();
  if (e == nullptr) return 0;
  switch (e->kind) {
    case Kind::Unsigned:
      if (e->bits > max) {
        fail(ErrorKind::Data, fmt::format("invalid value: integer `{}`, expected {}", e->bits, width),
             e->end);
        return 0;
      }
      ++m_next;
      return e->bits;
    case Kind::Negative:
      fail(ErrorKind::Data,
           fmt::format("invalid value: integer `{}`, expected {}",
                       std::bit_cast<std::int64_t>(e->bits), width),
           e->end);
      return 0;
    default:
      fail_type(*e, width);
      return 0;
  }
}

std::size_t StrictReader::read_enum(const EnumSchema& schema) {
  const auto find = [&](const Event& event) -> std::optional<std::size_t> {
    const std::string_view name = text_of(event);
    for (std::size_t i = 0; i < schema.spellings.size(); ++i) {
      if (schema.spellings[i] == name) return i;
    }
    fail(ErrorKind::Data,
         schema.spellings.empty()
             ? fmt::format("unknown variant `{}`, there are no variants", name)
             : fmt::format("unknown variant `{}`, expected {}", name, one_of(schema.spellings)),
         event.end);
    return std::nullopt;
  };

  const Event* e = peek();
  if (e == nullptr) return 0;
  if (e->kind == Kind::String) {
    const auto index = find(*e);
    if (!index) return 0;
    ++m_next;
    return *index;
  }
  if (e->kind == Kind::BeginObject && schema.accepts_map_form) {
    ++m_next;
    const Event* key = peek();
    if (key == nullptr) return 0;
    if (key->kind != Kind::Key) {
      fail_type(*e, fmt::format("enum {}", schema.name));
      return 0;
    }
    const auto index = find(*key);
    if (!index) return 0;
    ++m_next;
    const Event* value = peek();
    if (value == nullptr) return 0;
    if (value->kind != Kind::Null) {
      fail_type(*value, "unit");
      return 0;
    }
    ++m_next;
    const Event* close = peek();
    if (close == nullptr) return 0;
    if (close->kind != Kind::EndObject) {
      fail(ErrorKind::Syntax, "expected value", skip_space(m_text, value->end));
      return 0;
    }
    ++m_next;
    return *index;
  }
  fail_type(*e, fmt::format("enum {}", schema.name));
  return 0;
}

nlohmann::json StrictReader::read_value_tree() {
  const Event* e = peek();
  if (e == nullptr) return {};
  ++m_next;
  switch (e->kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return e->bits != 0;
    case Kind::Unsigned:
      return e->bits;
    case Kind::Negative:
      return std::bit_cast<std::int64_t>(e->bits);
    case Kind::Float:
      return std::bit_cast<double>(e->bits);
    case Kind::String:
      return std::string(text_of(*e));
    case Kind::BeginObject: {
      auto object = nlohmann::json::object();
      while (const Event* k = peek()) {
        ++m_next;
        if (k->kind == Kind::EndObject) return object;
        std::string key(text_of(*k));
        m_path.push_back(key);
        auto value = read_value_tree();
        m_path.pop_back();
        if (m_error) break;
        object[key] = std::move(value);
      }
      return {};
    }
    case Kind::BeginArray: {
      auto array = nlohmann::json::array();
      while (true) {
        // The element's index goes on the path before the element is looked at (see peek).
        m_path.push_back(std::to_string(array.size()));
        const Event* k = peek();
        if (k == nullptr || k->kind == Kind::EndArray) {
          m_path.pop_back();
          if (k == nullptr) return {};
          ++m_next;
          return array;
        }
        auto value = read_value_tree();
        m_path.pop_back();
        if (m_error) return {};
        array.push_back(std::move(value));
      }
    }
    case Kind::Key:
    case Kind::EndObject:
    case Kind::EndArray:
      break;
  }
  // The scan only records well-formed structure, so a value never starts with these.
  fail(ErrorKind::Syntax, "expected value", e->start + 1);
  return {};
}

nlohmann::json StrictReader::read_any() { return read_value_tree(); }

nlohmann::json StrictReader::read_object() {
  const Event* e = peek();
  if (e == nullptr) return {};
  if (e->kind != Kind::BeginObject) {
    fail_type(*e, "a map");
    return {};
  }
  return read_value_tree();
}

void StrictReader::skip_value() { (void)read_value_tree(); }

void StrictReader::skip_unread(std::size_t value_event) {
  if (!m_error && m_next == value_event) skip_value();
}

bool StrictReader::take_null() {
  if (m_error) return false;
  const Event* e = peek();
  if (e == nullptr || e->kind != Kind::Null) return false;
  ++m_next;
  return true;
}

RecordReader StrictReader::record(const RecordSchema& schema) {
  const Event* e = peek();
  if (e == nullptr) return RecordReader(*this, schema, false, false);
  if (e->kind == Kind::BeginObject) {
    ++m_next;
    return RecordReader(*this, schema, true, false);
  }
  if (e->kind == Kind::BeginArray && schema.form == RecordForm::ObjectOrArray) {
    ++m_next;
    return RecordReader(*this, schema, true, true);
  }
  fail_type(*e, fmt::format("struct {}", schema.name));
  return RecordReader(*this, schema, false, false);
}

MapReader StrictReader::map() {
  const Event* e = peek();
  if (e == nullptr) return MapReader(*this, false);
  if (e->kind != Kind::BeginObject) {
    fail_type(*e, "a map");
    return MapReader(*this, false);
  }
  ++m_next;
  return MapReader(*this, true);
}

SequenceReader StrictReader::sequence() {
  const Event* e = peek();
  if (e == nullptr) return SequenceReader(*this, false);
  if (e->kind != Kind::BeginArray) {
    fail_type(*e, "a sequence");
    return SequenceReader(*this, false);
  }
  ++m_next;
  return SequenceReader(*this, true);
}

std::expected<void, ReadError> StrictReader::finish() {
  // A caller that stopped early leaves values unread; they still have to be well formed.
  while (!m_error && m_next < m_events.size()) skip_value();
  if (!m_error && m_scan_fault) m_error = *m_scan_fault;
  if (m_error) return std::unexpected(*m_error);
  return {};
}

RecordReader::RecordReader(StrictReader& reader, const RecordSchema& schema, bool active,
                           bool array_form)
    : m_reader(&reader),
      m_schema(&schema),
      m_seen(schema.fields.size(), false),
      m_active(active),
      m_array_form(array_form) {}

std::optional<std::size_t> RecordReader::next() {
  if (!m_active) return std::nullopt;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
  }
  const auto& fields = m_schema->fields;
  while (true) {
    if (m_array_form) r.m_path.push_back(std::to_string(m_count));
    const Event* e = r.peek();
    if (m_array_form && (e == nullptr || e->kind == Kind::EndArray || m_count >= fields.size())) {
      r.m_path.pop_back();
    }
    if (e == nullptr) break;
    if (m_array_form) {
      if (e->kind == Kind::EndArray) {
        for (std::size_t i = m_count; i < fields.size(); ++i) {
          if (fields[i].presence != Presence::Optional) {
            r.fail(ErrorKind::Data,
                   fmt::format("invalid length {}, expected struct {} with {} elements", m_count,
                               m_schema->name, fields.size()),
                   e->start);
            break;
          }
        }
        if (r.failed()) break;
        ++r.m_next;
        m_active = false;
        return std::nullopt;
      }
      if (m_count >= fields.size()) {
        r.fail(ErrorKind::Syntax, "trailing characters", e->start + 1);
        break;
      }
      const std::size_t index = m_count++;
      m_value_event = r.m_next;
      m_in_value = true;
      return index;
    }

    if (e->kind == Kind::EndObject) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!m_seen[i] && fields[i].presence == Presence::Required) {
          r.fail(ErrorKind::Data, fmt::format("missing field `{}`", fields[i].name), e->start);
          break;
        }
      }
      if (r.failed()) break;
      ++r.m_next;
      m_active = false;
      return std::nullopt;
    }

    const std::string_view key = r.text_of(*e);
    ++r.m_next;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < fields.size() && !index; ++i) {
      if (fields[i].name == key ||
          std::find(fields[i].aliases.begin(), fields[i].aliases.end(), key) !=
              fields[i].aliases.end()) {
        index = i;
      }
    }
    if (!index) {
      if (m_schema->unknown_keys == UnknownKeys::Refuse) {
        r.fail(ErrorKind::Data,
               fields.empty()
                   ? fmt::format("unknown field `{}`, there are no fields", key)
                   : fmt::format("unknown field `{}`, expected {}", key,
                                 one_of(primary_names(*m_schema))),
               e->end);
        break;
      }
      r.m_path.emplace_back(key);
      r.skip_value();
      r.m_path.pop_back();
      continue;
    }
    if (m_seen[*index]) {
      r.fail(ErrorKind::Data, fmt::format("duplicate field `{}`", fields[*index].name), e->end);
      break;
    }
    m_seen[*index] = true;
    r.m_path.emplace_back(key);
    m_value_event = r.m_next;
    m_in_value = true;
    return index;
  }
  m_active = false;
  return std::nullopt;
}

MapReader::MapReader(StrictReader& reader, bool active) : m_reader(&reader), m_active(active) {}

std::optional<std::string> MapReader::next_key() {
  if (!m_active) return std::nullopt;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
  }
  const Event* e = r.peek();
  if (e == nullptr || e->kind == Kind::EndObject) {
    if (e != nullptr) ++r.m_next;
    m_active = false;
    return std::nullopt;
  }
  std::string key(r.text_of(*e));
  ++r.m_next;
  r.m_path.push_back(key);
  m_value_event = r.m_next;
  m_in_value = true;
  return key;
}

SequenceReader::SequenceReader(StrictReader& reader, bool active)
    : m_reader(&reader), m_active(active) {}

bool SequenceReader::next() {
  if (!m_active) return false;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
    ++m_index;
  }
  r.m_path.push_back(std::to_string(m_index));
  const Event* e = r.peek();
  if (e == nullptr || e->kind == Kind::EndArray) {
    r.m_path.pop_back();
    if (e != nullptr) ++r.m_next;
    m_active = false;
    return false;
  }
  m_value_event = r.m_next;
  m_in_value = true;
  return true;
}

}  // namespace halvex_core::json
