#pragma once
// The display text of an OS error, as the storage errors show it.

#include <string>
#include <system_error>

namespace halvex_lib::storage {

inline std::string os_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace halvex_lib::storage
