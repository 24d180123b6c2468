#pragma once
// The task type of the core: every coroutine is an `asio::awaitable`, awaited by another task or
// started with `spawn_logged` (spawn.hpp).
//
// The one rule for awaiting. Await an operation in the statement that makes it, and keep that
// statement free of braces, lambdas and `?:`:
//   auto reply = co_await transport.request(cmd, frame.encode());
// - Awaited where it is made, an operation keeps the temporaries of its statement (the argument
//   behind a reference or view parameter, the object whose member coroutine runs) until the
//   await ends. An operation stored in a variable and awaited later has lost them by then: it
//   starts only when awaited.
// - In a statement that awaits, g++ 12 destroys a temporary built by braces (`Answer{s, body}`,
//   a `{a, b}` argument) or a lambda with captures twice; after `c ? co_await a() : co_await b()`
//   the variable it initialises was never built; `Pair{x, co_await f()}` destroys `x` twice, and
//   `co_await` inside an initializer list does not compile. Build such values in a named
//   variable in a statement of their own, and choose between awaits with if/else.
// core/tests/async/co_await_forms_test.cpp runs each of these forms.

#include <boost/asio/awaitable.hpp>

namespace halvex_core::async {

namespace asio = boost::asio;

}  // namespace halvex_core::async
