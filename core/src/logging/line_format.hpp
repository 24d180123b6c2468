#pragma once
// The text of one log line, shared by the console and the file:
//   2026-12-14T10:00:00.123456Z  WARN halvex_core::engine: message name=value
// with colour escapes around the time, the level and the target when colours are on.

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "logging/logging.hpp"

namespace halvex_core::logging {

// Replaces control characters (C0, DEL, C1, U+2028, U+2029) with visible escapes such as \n or
// \u{1b}, and bytes that are not UTF-8 with \x{ff}, so outside text cannot start a new line or
// drive the terminal (the log-line form of base::escape_debug_text).
std::string escape_controls(std::string_view text);

// The escaped message followed by " name=value" for each field.
std::string format_body(std::string_view message, std::span<const RecordField> fields);

// "2026-12-14T10:00:00.123456Z".
std::string format_utc_timestamp(std::chrono::system_clock::time_point at);

// One complete line including the trailing newline.
std::string format_line(std::chrono::system_clock::time_point at, Level level,
                        std::string_view target, std::string_view body, bool colour);

// "2026-12-14".
std::string utc_date(std::chrono::system_clock::time_point at);

}  // namespace halvex_core::logging
