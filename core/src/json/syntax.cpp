#include "json/syntax.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/text.hpp"

namespace halvex_core::json::syntax {

namespace {

using Kind = Event::Kind;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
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

[[nodiscard]] std::optional<Fault> string_fault(std::string_view text, std::size_t start) {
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

[[nodiscard]] std::optional<Fault> number_fault(std::string_view text, std::size_t start) {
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

[[nodiscard]] std::optional<Fault> literal_fault(std::string_view text, std::size_t start) {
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
[[nodiscard]] std::optional<Fault> value_fault(std::string_view text, std::size_t i) {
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
        i = text[i] == '"'                       ? string_end(text, i)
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

}  // namespace

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

Scan scan(std::string_view text) {
  Scan out;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) {
    out.fault = Fault{"document too large", 0};
    return out;
  }
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) {
    // A byte-order mark is not white space; the parser underneath would skip it.
    out.fault = Fault{"expected value", 1};
    return out;
  }
  Recorder recorder(text, out.events, out.strings);
  bool accepted = false;
  try {
    accepted = nlohmann::json::sax_parse(text.data(), text.data() + text.size(), &recorder);
  } catch (const nlohmann::json::exception&) {
    accepted = false;
  }
  if (accepted) recorder.check_rest();
  out.fault = recorder.fault();
  if (!accepted && !out.fault) out.fault = Fault{"syntax error", text.size()};
  return out;
}

}  // namespace halvex_core::json::syntax
