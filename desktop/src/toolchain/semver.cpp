#include "toolchain/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/result.hpp"
#include "base/try.hpp"

namespace halvex_lib::toolchain::semver {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

std::string describe_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", byte);
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  Result<Version, ParseError> version() {
    if (m_text.empty()) return fail("empty text, expected a version");
    Version v;
    if (!number(v.major, "major version number") || !dot("major version number") ||
        !number(v.minor, "minor version number") || !dot("minor version number") ||
        !number(v.patch, "patch version number")) {
      return fail_result();
    }
    if (peek() == '-') {
      ++m_at;
      if (!identifiers(v.pre, "pre-release identifier", true)) return fail_result();
    }
    if (peek() == '+') {
      ++m_at;
      if (!identifiers(v.build, "build metadata", false)) return fail_result();
    }
    if (m_at < m_text.size()) {
      return fail(fmt::format("unexpected {} after the version", describe_char(m_text[m_at])));
    }
    return v;
  }

 private:
  char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

  std::unexpected<ParseError> fail(std::string message) {
    m_error = std::move(message);
    return fail_result();
  }
  std::unexpected<ParseError> fail_result() const { return std::unexpected(ParseError(m_error)); }

  bool unexpected_here(std::string_view part) {
    if (m_at >= m_text.size()) {
      m_error = fmt::format("unexpected end of text in {}", part);
    } else {
      m_error = fmt::format("unexpected {} in {}", describe_char(m_text[m_at]), part);
    }
    return false;
  }

  bool number(std::uint64_t& out, std::string_view part) {
    const std::size_t begin = m_at;
    while (m_at < m_text.size() && is_digit(m_text[m_at])) ++m_at;
    if (m_at == begin) return unexpected_here(part);
    const std::string_view digits = m_text.substr(begin, m_at - begin);
    if (digits.size() > 1 && digits.front() == '0') {
      m_error = fmt::format("invalid leading zero in {}", part);
      return false;
    }
    std::uint64_t value = 0;
    for (char c : digits) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        m_error = fmt::format("{} does not fit in 64 bits", part);
        return false;
      }
      value = value * 10 + d;
    }
    out = value;
    return true;
  }

  bool dot(std::string_view part) {
    if (peek() != '.') return unexpected_here(part);
    ++m_at;
    return true;
  }

  bool identifiers(std::string& out, std::string_view part, bool numeric_without_zero) {
    const std::size_t begin = m_at;
    while (true) {
      const std::size_t start = m_at;
      while (m_at < m_text.size() && is_identifier_char(m_text[m_at])) ++m_at;
      const std::string_view identifier = m_text.substr(start, m_at - start);
      if (identifier.empty()) {
        if (m_at < m_text.size() && m_text[m_at] != '.' && m_text[m_at] != '+') {
          return unexpected_here(part);
        }
        m_error = fmt::format("empty identifier in {}", part);
        return false;
      }
      if (numeric_without_zero && is_numeric(identifier) && identifier.size() > 1 &&
          identifier.front() == '0') {
        m_error = fmt::format("invalid leading zero in {}", part);
        return false;
      }
      if (peek() != '.') break;
      ++m_at;
    }
    out.assign(m_text.substr(begin, m_at - begin));
    return true;
  }

  std::string_view m_text;
  std::size_t m_at = 0;
  std::string m_error;
};

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = s.find('.', at);
    out.push_back(s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return out;
}

std::strong_ordering to_ordering(int c) {
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

// Digit strings by value; leading zeros (only possible in build metadata) make no difference to
// the value, so the longer spelling comes last to keep the order total.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const auto sa = strip(a);
  const auto sb = strip(b);
  if (auto c = sa.size() <=> sb.size(); c != 0) return c;
  if (auto c = to_ordering(sa.compare(sb)); c != 0) return c;
  return a.size() <=> b.size();
}

// Identifier lists: numeric identifiers before alphanumeric ones, a list that is a prefix of
// another before it.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const auto left = split_dots(a);
  const auto right = split_dots(b);
  for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
    const bool ln = is_numeric(left[i]);
    const bool rn = is_numeric(right[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (ln && rn) {
      c = compare_numeric(left[i], right[i]);
    } else if (ln != rn) {
      c = ln ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = to_ordering(left[i].compare(right[i]));
    }
    if (c != 0) return c;
  }
  return left.size() <=> right.size();
}

}  // namespace

std::string Version::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_identifiers(a.build, b.build);
}

Result<Version, ParseError> parse(std::string_view text) {
  return Parser(text).version();
}

bool VersionReq::matches(const Version& version) const {
  for (const auto& c : comparators) {
    const auto order = compare_precedence(version, c.version);
    const bool holds = c.op == Comparator::Op::GreaterEqual ? order >= 0 : order < 0;
    if (!holds) return false;
  }
  if (version.pre.empty()) return true;
  return std::any_of(comparators.begin(), comparators.end(), [&](const Comparator& c) {
    return !c.version.pre.empty() && c.version.major == version.major &&
           c.version.minor == version.minor && c.version.patch == version.patch;
  });
}

Result<VersionReq, ParseError> parse_requirement(std::string_view text) {
  const auto trim = [](std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string_view();
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
  };
  VersionReq req;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = text.find(',', at);
    const std::string_view part = trim(
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    Comparator comparator;
    std::string_view rest;
    if (part.starts_with(">=")) {
      comparator.op = Comparator::Op::GreaterEqual;
      rest = part.substr(2);
    } else if (part.starts_with("<") && !part.starts_with("<=")) {
      comparator.op = Comparator::Op::Less;
      rest = part.substr(1);
    } else {
      return std::unexpected(fmt::format("comparator `{}` must start with \">=\" or \"<\"", part));
    }
    comparator.version = TRY(parse(trim(rest)));
    req.comparators.push_back(std::move(comparator));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return req;
}

}  // namespace halvex_lib::toolchain::semver
