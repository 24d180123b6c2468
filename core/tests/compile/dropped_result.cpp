// Compiled by the tests alone, never built into anything: a result that is dropped must not
// compile. With DROP_PLAIN the result of a call is dropped, with DROP_AWAITED the result of a
// co_await; without either every result is looked at and the file compiles cleanly. The functions
// carry no [[nodiscard]] of their own: the guard is the result type's.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"

namespace {

using halvex_core::Result;

Result<int, int> parse(int value) {
  if (value < 0) return std::unexpected(value);
  return value;
}

boost::asio::awaitable<Result<int, int>> parse_later(int value) {
  co_return parse(value);
}

}  // namespace

int plain() {
#if defined(DROP_PLAIN)
  parse(1);
  return 0;
#else
  return parse(1).value_or(0);
#endif
}

boost::asio::awaitable<int> awaited() {
#if defined(DROP_AWAITED)
  co_await parse_later(1);
  co_return 0;
#else
  co_return (co_await parse_later(1)).value_or(0);
#endif
}
