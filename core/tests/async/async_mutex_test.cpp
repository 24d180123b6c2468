#include "async/async_mutex.hpp"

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

TEST(AsyncMutexTest, KeepsTasksApartUnderContention) {
  ThreadedRuntime runtime(4);
  AsyncMutex mutex;
  int counter = 0;  // deliberately unsynchronised: only the lock protects it
  std::atomic<int> inside = 0;
  std::atomic<int> most_inside = 0;
  constexpr int kTasks = 8;
  constexpr int kRounds = 300;

  std::vector<std::future<void>> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(runtime.spawn([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      for (int r = 0; r < kRounds; ++r) {
        auto guard = co_await mutex.lock();
        const int now_inside = ++inside;
        most_inside = std::max(most_inside.load(), now_inside);
        const int seen = counter;
        // Suspend while holding the lock, so the task may resume on another thread.
        co_await asio::post(ex, asio::use_awaitable);
        counter = seen + 1;
        --inside;
      }
    }));
  }
  test_support::wait_all(tasks);

  EXPECT_EQ(counter, kTasks * kRounds);
  EXPECT_EQ(most_inside.load(), 1);
}

TEST(AsyncMutexTest, GrantsTheLockInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  EXPECT_FALSE(mutex.try_lock());

  std::vector<int> order;
  for (int i = 1; i <= 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto guard = co_await mutex.lock();
          order.push_back(i);
        },
        asio::detached);
    settle(io);
    EXPECT_EQ(mutex.waiting(), static_cast<std::size_t>(i));
  }
  EXPECT_TRUE(order.empty());

  holder.reset();
  settle(io);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_TRUE(mutex.try_lock());
}

// A waiter that is cancelled never ends up owning the lock: whether it was still in line or had
// just been handed the lock, the next waiter gets it.
TEST(AsyncMutexTest, CancelledWaiterPassesTheLockOn) {
  struct Case {
    const char* name;
    bool cancel_after_grant;
  };
  const Case cases[] = {
      {"cancelled while in line", false},
      {"cancelled after the lock was handed over", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    AsyncMutex mutex;
    auto holder = mutex.try_lock();
    asio::cancellation_signal cancel_first;
    bool first_aborted = false;
    bool first_got_lock = false;
    std::optional<AsyncMutex::Guard> second;

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          try {
            auto guard = co_await mutex.lock();
            first_got_lock = true;
          } catch (const boost::system::system_error& e) {
            first_aborted = e.code() == asio::error::operation_aborted;
          }
        },
        asio::bind_cancellation_slot(cancel_first.slot(), asio::detached));
    settle(io);
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { second = co_await mutex.lock(); }, asio::detached);
    settle(io);

    // A cancellation reaches the task through its executor, after whatever is already queued
    // there: emitted just before the release, it is seen once the lock has been handed over.
    cancel_first.emit(asio::cancellation_type::terminal);
    if (!c.cancel_after_grant) {
      settle(io);
      EXPECT_FALSE(second);
      // The cancelled request has left the line.
      EXPECT_EQ(mutex.waiting(), 1u);
    }
    holder.reset();
    settle(io);

    EXPECT_TRUE(first_aborted);
    EXPECT_FALSE(first_got_lock);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->owns_lock());
    EXPECT_FALSE(mutex.try_lock());
    second.reset();
    EXPECT_TRUE(mutex.try_lock());
  }
}

}  // namespace
}  // namespace halvex_core::async
