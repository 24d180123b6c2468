#pragma once
// The failures of the data-home operations. What the user sees is the text: an operating-system
// failure as the system describes it, "{text} (os error {code})", never with a path.

#include <string>
#include <system_error>
#include <variant>

#include "base/os_error.hpp"
#include "base/result.hpp"

namespace halvex_lib::storage {

using halvex_core::Result;

// An operating-system failure: "{system description} (os error {code})".
using halvex_core::base::OsError;

struct [[nodiscard]] StorageError {
  // The user's home directory cannot be determined.
  struct NoHome {
    friend bool operator==(const NoHome&, const NoHome&) = default;
  };
  // A system call failed with this error number.
  struct Os {
    int code = 0;
    friend bool operator==(const Os&, const Os&) = default;
  };
  // A failure that already comes as text (the JSON writer, the private-file writer).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };

  std::variant<NoHome, Os, Text> kind;

  static StorageError no_home() { return {NoHome{}}; }
  static StorageError os(int code) { return {Os{code}}; }
  static StorageError os(std::error_code code) { return {Os{code.value()}}; }
  static StorageError text(std::string text) { return {Text{std::move(text)}}; }

  // "无法确定用户家目录", the OsError's text, or the text itself.
  std::string display() const;

  friend bool operator==(const StorageError&, const StorageError&) = default;
};

template <typename T>
using StorageResult = Result<T, StorageError>;

}  // namespace halvex_lib::storage
