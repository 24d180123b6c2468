#include "host_logic/open_url.hpp"

namespace halvex_lib::host_logic {

namespace {

bool is_word_character(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_';
}

}  // namespace

bool is_openable_url(std::string_view url) {
  for (const std::string_view prefix : kOpenableUrlPrefixes) {
    if (!url.starts_with(prefix)) continue;
    const std::string_view rest = url.substr(prefix.size());
    // A run of word characters and then any character but a line break: the first character
    // after the run's first one decides.
    return rest.size() >= 2 && is_word_character(rest[0]) && rest[1] != '\n';
  }
  return false;
}

}  // namespace halvex_lib::host_logic
