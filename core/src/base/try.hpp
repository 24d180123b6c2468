#pragma once
// TRY(expression): evaluates a Result (a std::expected); on an error, returns that error from the
// enclosing function, otherwise gives the value (nothing for Result<void, E>).
//
//   auto text = TRY(read_all(path));
//
// The enclosing function's error type must be constructible from the expression's. For ordinary
// functions only: TRY returns with `return`, which a coroutine cannot, and there is deliberately
// no co_return form, because g++ 12 does not handle co_await inside a statement expression
// safely. Coroutines write the check out: `if (!x) co_return std::unexpected(...)`.
//
// The expression must yield a result of its own, not a reference to one that someone else holds
// (a member, a variable, a function returning a reference): TRY moves the value and the error out
// of it, which would leave the holder's copy emptied behind its back. Such an expression does not
// compile; copy it, or std::move it when it is indeed to be given up.

#include <type_traits>
#include <utility>

#include "base/result.hpp"

#define TRY(expression)                                                                  \
  ({                                                                                     \
    static_assert(!std::is_lvalue_reference_v<decltype((expression))>,                   \
                  "TRY moves out of its expression: give it a result, not a reference"); \
    auto&& halvex_try_result_ = (expression);                                            \
    if (!halvex_try_result_) [[unlikely]]                                                \
      return std::unexpected(std::move(halvex_try_result_).error());                     \
    *std::move(halvex_try_result_);                                                      \
  })
