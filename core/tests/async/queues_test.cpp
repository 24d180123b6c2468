#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/bounded_queue.hpp"
#include "async/unbounded_queue.hpp"
#include "cancellable_receive.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::async {
namespace {

using test_support::settle;
using test_support::ThreadedRuntime;
using namespace std::chrono_literals;

struct Tagged {
  int producer = 0;
  int index = 0;
};

// Lambdas below capture the ends of a queue through init-captures: g++ 12 miscompiles a plain
// by-reference capture of a structured binding.

// Every item arrived exactly once and each producer's items in the order it sent them.
void expect_complete_and_in_order(const std::vector<Tagged>& got, int producers, int per_producer) {
  ASSERT_EQ(got.size(), static_cast<std::size_t>(producers * per_producer));
  std::map<int, int> next;
  for (const auto& item : got) {
    ASSERT_EQ(item.index, next[item.producer]) << "producer " << item.producer;
    ++next[item.producer];
  }
}

template <typename Receiver>
asio::awaitable<std::vector<Tagged>> drain(Receiver& rx) {
  std::vector<Tagged> got;
  while (auto item = co_await rx.receive()) got.push_back(*item);
  co_return got;
}

TEST(UnboundedQueueTest, ThreadsSendWhileATaskReceivesUntilTheLastSenderGoes) {
  ThreadedRuntime runtime(4);
  auto [tx, rx] = UnboundedQueue<Tagged>::create();
  constexpr int kProducers = 4;
  constexpr int kItems = 2000;

  auto received = runtime.spawn(drain(rx));
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Plain threads outside the runtime, as the UI thread sends.
    producers.emplace_back([sender = tx, p] {
      for (int i = 0; i < kItems; ++i) EXPECT_TRUE(sender.send(Tagged{p, i}));
    });
  }
  { auto last = std::move(tx); }
  for (auto& t : producers) t.join();

  ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
  expect_complete_and_in_order(received.get(), kProducers, kItems);
}

TEST(UnboundedQueueTest, QueuedItemsOutliveTheLastSender) {
  ThreadedRuntime runtime(2);
  auto [tx, rx] = UnboundedQueue<int>::create();
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  { auto gone = std::move(tx); }

  auto got = runtime.run([&rx = rx]() -> asio::awaitable<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    for (int i = 0; i < 3; ++i) out.push_back(co_await rx.receive());
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, std::nullopt}));
}

TEST(UnboundedQueueTest, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = UnboundedQueue<int>::create();
  EXPECT_FALSE(tx.is_closed());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

// Whatever the timing between a sender and a deadline, an item is either received or still in
// the queue afterwards: the deadline never swallows it.
TEST(UnboundedQueueTest, DeadlineNeverLosesAnItem) {
  ThreadedRuntime runtime(4);
  auto [tx, rx] = UnboundedQueue<int>::create();
  constexpr int kRounds = 300;
  int received = 0;
  int deadlines = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto deadline = Clock::now() + std::chrono::microseconds(200 + (round % 7) * 50);
    std::thread sender([&tx = tx, deadline, round] {
      std::this_thread::sleep_until(deadline - std::chrono::microseconds(round % 5 * 40));
      ASSERT_TRUE(tx.send(round));
    });
    auto got = runtime.run(rx.receive_until(deadline));
    sender.join();
    if (got) {
      EXPECT_EQ(*got, round);
      ++received;
    } else {
      EXPECT_EQ(got.error(), QueueEnd::DeadlinePassed);
      ++deadlines;
      auto late = rx.try_receive();
      ASSERT_TRUE(late) << "round " << round;
      EXPECT_EQ(*late, round);
    }
  }
  EXPECT_EQ(received + deadlines, kRounds);
  EXPECT_EQ(rx.size(), 0u);
}

TEST(UnboundedQueueTest, BoundedWaitReportsWhyNothingCame) {
  struct Case {
    const char* name;
    bool close_first;
    QueueEnd expected;
  };
  const Case cases[] = {
      {"open and empty", false, QueueEnd::DeadlinePassed},
      {"last sender gone", true, QueueEnd::Closed},
  };
  ThreadedRuntime runtime(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = UnboundedQueue<int>::create();
    if (c.close_first) {
      auto gone = std::move(tx);
    }
    auto got = runtime.run(rx.receive_until(Clock::now() + 20ms));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.expected);
  }
}

TEST(UnboundedQueueTest, CancelledReceivePutsTheHandedOverItemBack) {
  asio::io_context io;
  auto [tx, rx] = UnboundedQueue<std::string>::create();
  asio::cancellation_signal cancel;
  bool aborted = false;
  start_cancellable_receive(io, rx, cancel, aborted);

  // A cancellation reaches the task through its executor, after whatever is already queued
  // there: emitted just before the send, it is seen once the item has been handed over.
  cancel.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(tx.send("first"));
  ASSERT_TRUE(tx.send("second"));
  settle(io);

  EXPECT_TRUE(aborted);
  EXPECT_EQ(rx.try_receive(), "first");
  EXPECT_EQ(rx.try_receive(), "second");
}

TEST(BoundedQueueTest, ProducersShareASmallQueueUnderContention) {
  ThreadedRuntime runtime(4);
  auto [tx, rx] = BoundedQueue<Tagged>::create(4);
  constexpr int kProducers = 4;
  constexpr int kItems = 1000;

  auto received = runtime.spawn(drain(rx));
  std::vector<std::future<void>> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(runtime.spawn([sender = tx, p]() -> asio::awaitable<void> {
      for (int i = 0; i < kItems; ++i) {
        const Tagged item{p, i};
        EXPECT_TRUE(co_await sender.send(item));
      }
    }));
  }
  { auto last = std::move(tx); }
  test_support::wait_all(producers);

  ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
  expect_complete_and_in_order(received.get(), kProducers, kItems);
}

TEST(BoundedQueueTest, FullQueueAdmitsWaitingSendersInArrivalOrder) {
  asio::io_context io;
  auto [tx, rx] = BoundedQueue<int>::create(2);
  std::vector<int> accepted;
  for (int i = 1; i <= 5; ++i) {
    asio::co_spawn(
        io,
        [&tx = tx, &accepted, i]() -> asio::awaitable<void> {
          if (co_await tx.send(i)) accepted.push_back(i);
        },
        asio::detached);
    settle(io);
  }
  EXPECT_EQ(accepted, (std::vector<int>{1, 2}));
  EXPECT_EQ(rx.size(), 2u);

  std::vector<int> got;
  asio::co_spawn(
      io,
      [&rx = rx, &got]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) got.push_back(*co_await rx.receive());
      },
      asio::detached);
  settle(io);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(accepted, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(BoundedQueueTest, ReceiverGoneFailsWaitingAndLaterSends) {
  asio::io_context io;
  auto [tx, rx] = BoundedQueue<int>::create(1);
  std::vector<bool> results;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        io,
        [&tx = tx, &results, i]() -> asio::awaitable<void> {
          results.push_back(co_await tx.send(i));
        },
        asio::detached);
    settle(io);
  }
  ASSERT_EQ(results, (std::vector<bool>{true}));

  { auto gone = std::move(rx); }
  settle(io);
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));

  asio::co_spawn(
      io,
      [&tx = tx, &results]() -> asio::awaitable<void> { results.push_back(co_await tx.send(9)); },
      asio::detached);
  settle(io);
  EXPECT_EQ(results.back(), false);
}

asio::awaitable<void> send_noting_acceptance(const BoundedQueue<int>::Sender& tx, int item,
                                             std::vector<bool>& accepted) {
  accepted.push_back(co_await tx.send(item));
}

asio::awaitable<void> receive_items(BoundedQueue<int>::Receiver& rx, int count,
                                    std::vector<int>& got) {
  for (int i = 0; i < count; ++i) got.push_back(*co_await rx.receive());
}

// The handed-over item goes back in front even into a full queue, ahead of the items sent after
// it and of the sender still waiting for room.
TEST(BoundedQueueTest, CancelledReceivePutsTheItemBackInFrontEvenWhenFull) {
  asio::io_context io;
  auto [tx, rx] = BoundedQueue<int>::create(1);
  asio::cancellation_signal cancel;
  bool aborted = false;
  start_cancellable_receive(io, rx, cancel, aborted);

  std::vector<bool> accepted;
  for (int item = 1; item <= 3; ++item) {
    asio::co_spawn(io, send_noting_acceptance(tx, item, accepted), asio::detached);
  }
  // Queued behind the sends: seen once item 1 has been handed to the receive.
  cancel.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(accepted, (std::vector<bool>{true, true}));
  EXPECT_EQ(rx.size(), 2u);

  std::vector<int> got;
  asio::co_spawn(io, receive_items(rx, 3, got), asio::detached);
  settle(io);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(accepted, (std::vector<bool>{true, true, true}));
}

TEST(BoundedQueueTest, QueuedItemsOutliveTheLastSender) {
  asio::io_context io;
  auto [tx, rx] = BoundedQueue<int>::create(4);
  asio::co_spawn(
      io,
      [sender = std::move(tx)]() -> asio::awaitable<void> {
        co_await sender.send(1);
        co_await sender.send(2);
      },
      asio::detached);
  settle(io);

  std::vector<std::optional<int>> got;
  asio::co_spawn(
      io,
      [&rx = rx, &got]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) got.push_back(co_await rx.receive());
      },
      asio::detached);
  settle(io);
  EXPECT_EQ(got, (std::vector<std::optional<int>>{1, 2, std::nullopt}));
}

}  // namespace
}  // namespace halvex_core::async
