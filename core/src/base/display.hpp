#pragma once
// Formats any value that has a display text (the areas' error records, ResultCode) with fmt, so a
// log call can pass the value itself and its text is built only when the record is written.

#include <fmt/core.h>

#include <concepts>
#include <string_view>

namespace halvex_core::base {

template <typename T>
concept Displayable = requires(const T& value) {
  { value.display() } -> std::convertible_to<std::string_view>;
};

}  // namespace halvex_core::base

template <halvex_core::base::Displayable T>
struct fmt::formatter<T> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }

  auto format(const T& value, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", value.display());
  }
};
