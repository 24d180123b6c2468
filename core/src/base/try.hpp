#pragma once
// TRY(expression): evaluates a std::expected; on an error, returns that error from the enclosing
// function, otherwise gives the value (nothing for std::expected<void, E>).
//
//   auto text = TRY(read_all(path));
//
// The enclosing function's error type must be constructible from the expression's. For ordinary
// functions only: TRY returns with `return`, which a coroutine cannot, and there is deliberately
// no co_return form, because g++ 12 does not handle co_await inside a statement expression
// safely. Coroutines write the check out: `if (!x) co_return std::unexpected(...)`.

#include <expected>
#include <utility>

#define TRY(expression)                                              \
  ({                                                                 \
    auto&& halvex_try_result_ = (expression);                        \
    if (!halvex_try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(halvex_try_result_).error()); \
    *std::move(halvex_try_result_);                                  \
  })
