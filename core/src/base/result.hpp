#pragma once
// Result<T, E>: what a function that can fail returns, its value or its error. It is
// std::expected with the one thing libstdc++'s lacks: [[nodiscard]] on the type, so that a
// dropped result (a failure nobody looked at) does not compile. For a coroutine the result type
// is the only place such a guard can sit, and only clang looks there: g++ 12 lets a `co_await`
// whose result is dropped compile without a word. A dropped `co_await` is therefore refused only
// in the clang tree, which builds neither the GTK host floors nor tools/ nor bench/; in those, a
// reviewer is the only guard.
//
//   Result<Config, ConfigError> load(const std::filesystem::path& path);
//   if (auto config = load(path); !config) return std::unexpected(std::move(config).error());
//
// Where a result is dropped on purpose, ignore_result says so, and why.

#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

namespace halvex_core::base {

template <class T, class E>
class Result;

template <class U>
inline constexpr bool is_result = false;
template <class T, class E>
inline constexpr bool is_result<Result<T, E>> = true;

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;

  Result() requires std::is_default_constructible_v<Base>
  = default;
  // From the standard type, which the library's monadic operations give back.
  Result(const Base& other) : Base(other) {}        // NOLINT(google-explicit-constructor)
  Result(Base&& other) : Base(std::move(other)) {}  // NOLINT(google-explicit-constructor)

  // The standard's comparisons, with a value, an unexpected error or another result, taken as
  // they are. Spelled out for this type: found through the base class, the standard's own would
  // also match the other way round (the value turned into a result), which is ambiguous, and the
  // one with a value would take another result as that value and never end.
  template <class T2, class E2>
  friend constexpr bool operator==(const Result& left, const Result<T2, E2>& right) {
    return static_cast<const Base&>(left) == static_cast<const std::expected<T2, E2>&>(right);
  }
  template <class U>
  requires(!is_result<U>) friend constexpr bool operator==(const Result& left, const U& right) {
    return static_cast<const Base&>(left) == right;
  }
};

// Drops a result on purpose, saying why: a step whose failure the caller has nothing to do about
// (a best-effort clean-up, a failure its callee already reported, a lock that cannot be poisoned
// yet). The one form of a dropped result; a bare (void) says nothing of why.
//
//   ignore_result(co_await link->disconnect(), "best effort: the link is being dropped anyway");
template <class T, class E>
constexpr void ignore_result(const Result<T, E>& /*result*/, std::string_view /*why*/) {}

}  // namespace halvex_core::base

namespace halvex_core {
using base::ignore_result;
using base::Result;
}  // namespace halvex_core
