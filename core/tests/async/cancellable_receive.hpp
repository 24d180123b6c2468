#pragma once
// A receive that a test cancels at a chosen moment, for the cases where a receive is cancelled
// after a channel has already handed it an item.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include "async/awaitable.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::async {

template <typename Receiver>
asio::awaitable<void> receive_noting_abort(Receiver& receiver, bool& aborted) {
  try {
    (void)co_await receiver.receive();
  } catch (const boost::system::system_error& e) {
    aborted = e.code() == asio::error::operation_aborted;
  }
}

// Starts `receiver.receive()` as a task of its own, bound to `cancel`, and runs the loop until it
// has parked; `aborted` is set once the cancellation has ended it. The cancellation reaches the
// task through its executor, after whatever is queued there already.
template <typename Receiver>
void start_cancellable_receive(asio::io_context& io, Receiver& receiver,
                               asio::cancellation_signal& cancel, bool& aborted) {
  asio::co_spawn(io, receive_noting_abort(receiver, aborted),
                 asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  test_support::settle(io);
}

}  // namespace halvex_core::async
