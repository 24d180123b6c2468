#include "async/async_guarded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "support/test_runtime.hpp"

namespace halvex_core::async {
namespace {

using test_support::ThreadedRuntime;

TEST(AsyncGuarded, WaitersGetTheValueOnceTheHolderLetsGo) {
  ThreadedRuntime runtime(4);
  AsyncGuarded<std::vector<int>> guarded;
  auto held = guarded.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(guarded.try_lock());
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(runtime.spawn([&guarded, i]() -> asio::awaitable<void> {
      auto locked = co_await guarded.lock();
      locked->push_back(i);
    }));
  }
  for (auto& w : waiters)
    EXPECT_EQ(w.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  (*held)->push_back(-1);
  held->unlock();
  for (auto& w : waiters)
    ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto after = guarded.try_lock();
  ASSERT_TRUE(after);
  std::vector<int> values = **after;
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{-1, 0, 1, 2}));
}

}  // namespace
}  // namespace halvex_core::async
