#pragma once
// Operating-system failures: the system's description of an error number (errno), such as "No such
// file or directory", and OsError, the value of such a failure whose text is the one form the
// user and the logs see: "{description} (os error {code})".

#include <fmt/core.h>

#include <string>
#include <system_error>

namespace halvex_core::base {

inline std::string os_description(int code) {
  return std::system_category().message(code);
}

class [[nodiscard]] OsError {
 public:
  static OsError from_errno(int code) { return OsError(code); }
  // The error number of a system-category code.
  static OsError from_error_code(std::error_code code) { return OsError(code.value()); }

  int code() const { return m_code; }
  // "{description} (os error {code})".
  std::string display() const {
    return fmt::format("{} (os error {})", os_description(m_code), m_code);
  }

  friend bool operator==(const OsError&, const OsError&) = default;

 private:
  explicit OsError(int code) : m_code(code) {}
  int m_code;
};

}  // namespace halvex_core::base
