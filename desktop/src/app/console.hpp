#pragma once
// One-line reports on the standard error stream for what start-up finds before or outside the
// logging path (configuration repairs, a failed login-item query, no free hook port). They are
// not log records. Tests hand in a recorder in place of the stream.

#include <functional>
#include <string_view>

namespace halvex_lib {

// Receives one line without its line break.
using ConsoleLine = std::function<void(std::string_view line)>;

// Writes the line and a line break to the standard error stream in one write.
void print_to_stderr(std::string_view line);

}  // namespace halvex_lib
