#include "async/async_rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <future>
#include <optional>
#include <vector>

#include "support/test_runtime.hpp"

namespace halvex_core::async {
namespace {

using test_support::settle;
using test_support::ThreadedRuntime;
using Guard = AsyncRwLock::Guard;

// Takes one side of the lock in a task of its own and keeps the guard in `slot`.
void take(asio::io_context& io, AsyncRwLock& lock, bool writer, std::optional<Guard>& slot,
          asio::cancellation_signal* cancel = nullptr, bool* aborted = nullptr) {
  auto task = [&lock, writer, &slot, aborted]() -> asio::awaitable<void> {
    try {
      if (writer) {
        slot = co_await lock.write();
      } else {
        slot = co_await lock.read();
      }
    } catch (const boost::system::system_error& e) {
      if (aborted) *aborted = e.code() == asio::error::operation_aborted;
    }
  };
  if (cancel) {
    asio::co_spawn(io, task, asio::bind_cancellation_slot(cancel->slot(), asio::detached));
  } else {
    asio::co_spawn(io, task, asio::detached);
  }
  settle(io);
}

TEST(AsyncRwLockTest, ReadersShareWritersExcludeUnderContention) {
  ThreadedRuntime runtime(4);
  AsyncRwLock lock;
  int value = 0;  // written only under the write side
  std::atomic<int> readers = 0;
  std::atomic<int> writers = 0;
  std::atomic<bool> overlap_seen = false;
  constexpr int kRounds = 200;

  auto worker = [&](bool writer) -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int r = 0; r < kRounds; ++r) {
      if (writer) {
        auto guard = co_await lock.write();
        if (++writers != 1 || readers != 0) overlap_seen = true;
        const int seen = value;
        co_await asio::post(ex, asio::use_awaitable);
        value = seen + 1;
        --writers;
      } else {
        auto guard = co_await lock.read();
        ++readers;
        if (writers != 0) overlap_seen = true;
        const int seen = value;
        co_await asio::post(ex, asio::use_awaitable);
        if (value != seen) overlap_seen = true;
        --readers;
      }
    }
  };
  std::vector<std::future<void>> tasks;
  for (int i = 0; i < 6; ++i) tasks.push_back(runtime.spawn(worker(i % 3 == 0)));
  test_support::wait_all(tasks);

  EXPECT_FALSE(overlap_seen.load());
  EXPECT_EQ(value, 2 * kRounds);
}

TEST(AsyncRwLockTest, ReadersHoldTogetherAndAWriterWaitsForAllOfThem) {
  asio::io_context io;
  AsyncRwLock lock;
  std::optional<Guard> first, second, writer;
  take(io, lock, false, first);
  take(io, lock, false, second);
  take(io, lock, true, writer);
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(writer);

  first.reset();
  settle(io);
  EXPECT_FALSE(writer);
  second.reset();
  settle(io);
  EXPECT_TRUE(writer);
}

// Once a writer waits, a reader arriving later queues behind it, so a swap of what the lock
// protects waits only for the readers already inside.
TEST(AsyncRwLockTest, LaterReadersQueueBehindAWaitingWriter) {
  asio::io_context io;
  AsyncRwLock lock;
  std::optional<Guard> early_reader, writer, late_reader;
  take(io, lock, false, early_reader);
  take(io, lock, true, writer);
  take(io, lock, false, late_reader);
  EXPECT_FALSE(writer);
  EXPECT_FALSE(late_reader);

  early_reader.reset();
  settle(io);
  EXPECT_TRUE(writer);
  EXPECT_FALSE(late_reader);

  writer.reset();
  settle(io);
  EXPECT_TRUE(late_reader);
}

TEST(AsyncRwLockTest, CancelledWriterLetsTheReadersBehindItIn) {
  struct Case {
    const char* name;
    bool cancel_after_grant;
  };
  const Case cases[] = {
      {"writer cancelled while in line", false},
      {"writer cancelled after it was let in", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    AsyncRwLock lock;
    std::optional<Guard> reader, writer, late_reader;
    asio::cancellation_signal cancel_writer;
    bool writer_aborted = false;
    take(io, lock, false, reader);
    take(io, lock, true, writer, &cancel_writer, &writer_aborted);
    take(io, lock, false, late_reader);

    // A cancellation reaches the task through its executor, after whatever is already queued
    // there: emitted before the release, it is seen once the writer has been let in.
    cancel_writer.emit(asio::cancellation_type::terminal);
    if (c.cancel_after_grant) {
      reader.reset();
    } else {
      settle(io);
      EXPECT_TRUE(late_reader);
    }
    settle(io);

    EXPECT_TRUE(writer_aborted);
    EXPECT_FALSE(writer);
    EXPECT_TRUE(late_reader);
  }
}

}  // namespace
}  // namespace halvex_core::async
