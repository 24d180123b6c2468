#include "logging/line_format.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "base/debug_text.hpp"

namespace halvex_core::logging {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
  }
  return "";
}

std::tm utc_tm(std::chrono::system_clock::time_point at, long long& micros) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  auto secs = duration_cast<seconds>(since);
  micros = duration_cast<microseconds>(since - secs).count();
  if (micros < 0) {
    micros += 1'000'000;
    secs -= seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  return base::escape_debug_text(text, base::DebugText::LogLine);
}

std::string format_body(std::string_view message, std::span<const RecordField> fields) {
  std::string body = escape_controls(message);
  for (const auto& f : fields) {
    body += ' ';
    body += escape_controls(f.name);
    body += '=';
    body += escape_controls(f.value);
  }
  return body;
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point at) {
  long long micros = 0;
  const std::tm tm = utc_tm(at, micros);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

std::string utc_date(std::chrono::system_clock::time_point at) {
  long long micros = 0;
  const std::tm tm = utc_tm(at, micros);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view body, bool colour) {
  const std::string stamp = format_utc_timestamp(at);
  if (colour) {
    return fmt::format("{}{}{} {}{:>5}{} {}{}{}: {}\n", kDim, stamp, kReset, level_colour(level),
                       to_string(level), kReset, kDim, target, kReset, body);
  }
  return fmt::format("{} {:>5} {}: {}\n", stamp, to_string(level), target, body);
}

}  // namespace halvex_core::logging
