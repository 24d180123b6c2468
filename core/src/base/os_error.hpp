#pragma once
// The system's description of an error number (errno), such as "No such file or directory".

#include <string>
#include <system_error>

namespace halvex_core::base {

inline std::string os_error_text(int code) {
  return std::system_category().message(code);
}

}  // namespace halvex_core::base
