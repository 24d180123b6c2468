#pragma once
// Starting a task that nobody awaits. Whatever escapes such a task would otherwise vanish:
// `spawn_logged` logs it at ERROR through the caller's logger as "<name> 异常退出: <what>".

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "async/awaitable.hpp"
#include "logging/logging.hpp"

namespace halvex_core::async {

// Runs `task` on `executor` until it ends; an exception that escapes it is logged, not rethrown.
void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task,
                  logging::Logger log, std::string name);

}  // namespace halvex_core::async
