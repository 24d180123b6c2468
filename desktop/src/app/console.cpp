#include "app/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvex_lib {

void print_to_stderr(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One write, so that the line is not interleaved with a log line written at the same time.
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace halvex_lib
