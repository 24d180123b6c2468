#include "logging/filter.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>

namespace halvex_core::logging {
namespace {

constexpr int kOff = static_cast<int>(Level::Error) + 1;

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

// The lowest level a directive lets through; trace lets everything through.
std::optional<int> parse_level(std::string_view text) {
  struct Name {
    std::string_view name;
    int min_level;
  };
  static constexpr Name kNames[] = {
      {"trace", static_cast<int>(Level::Debug)}, {"debug", static_cast<int>(Level::Debug)},
      {"info", static_cast<int>(Level::Info)},   {"warn", static_cast<int>(Level::Warn)},
      {"error", static_cast<int>(Level::Error)}, {"off", kOff},
  };
  for (const auto& n : kNames) {
    if (boost::beast::iequals(text, n.name)) {
      return n.min_level;
    }
  }
  return std::nullopt;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-';
}

bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_target_char);
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) {
    return false;
  }
  const auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter filter;
  bool any = false;
  while (true) {
    const auto comma = text.find(',');
    const auto directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      any = true;
      const auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(directive)) {
          filter.m_default_min = *level;
        } else if (is_target(directive)) {
          filter.m_directives.push_back({std::string(directive), static_cast<int>(Level::Debug)});
        } else {
          return std::nullopt;
        }
      } else {
        const auto target = trim(directive.substr(0, eq));
        const auto level = parse_level(trim(directive.substr(eq + 1)));
        if (!is_target(target) || !level) {
          return std::nullopt;
        }
        filter.m_directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  if (!any) {
    return std::nullopt;
  }
  return filter;
}

LevelFilter LevelFilter::info() {
  LevelFilter filter;
  filter.m_default_min = static_cast<int>(Level::Info);
  return filter;
}

bool LevelFilter::allows(std::string_view target, Level level) const {
  int min_level = m_default_min;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& d : m_directives) {
    if (covers(d.target, target) && (!matched || d.target.size() >= best)) {
      matched = true;
      best = d.target.size();
      min_level = d.min_level;
    }
  }
  return static_cast<int>(level) >= min_level;
}

}  // namespace halvex_core::logging
