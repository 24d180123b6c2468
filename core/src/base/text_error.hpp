#pragma once
// TextError<Area>: a failure whose whole content is its display text (a parse fault's English
// description, a child's start-up error), typed by the area it comes from so that one area's
// failures are never passed off as another's. The text is kept as it was given.
//
//   struct SemverArea;
//   using ParseError = base::TextError<SemverArea>;

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "base/display.hpp"

namespace halvex_core::base {

template <class Area>
class [[nodiscard]] TextError {
 public:
  // Implicit, so that `return std::unexpected(text)` reads as it did for a plain text.
  TextError(std::string text) : m_text(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  TextError(std::string_view text) : m_text(text) {}        // NOLINT(google-explicit-constructor)
  TextError(const char* text) : m_text(text) {}             // NOLINT(google-explicit-constructor)

  const std::string& display() const& { return m_text; }
  std::string display() && { return std::move(m_text); }

  friend bool operator==(const TextError&, const TextError&) = default;
  // Onto an output stream (test failure messages): the text.
  template <class Stream>
  requires requires(Stream& out, const std::string& text) { out << text; }
  friend Stream& operator<<(Stream& out, const TextError& error) {
    out << error.m_text;
    return out;
  }

  // Against a text as such (a template, so that it wins over making a TextError of the text).
  template <class Text>
  requires(std::convertible_to<const Text&, std::string_view> &&
           !std::same_as<Text, TextError>) friend bool
  operator==(const TextError& error, const Text& text) {
    return error.m_text == std::string_view(text);
  }

 private:
  std::string m_text;
};

}  // namespace halvex_core::base
