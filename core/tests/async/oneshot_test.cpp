#include "async/oneshot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cancellable_receive.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::async {
namespace {

using test_support::settle;
using test_support::ThreadedRuntime;

TEST(OneshotTest, RepliesCrossThreadsUnderContention) {
  ThreadedRuntime runtime(4);
  constexpr int kPairs = 500;
  std::vector<Oneshot<int>::Sender> senders;
  std::vector<std::future<std::optional<int>>> replies;
  for (int i = 0; i < kPairs; ++i) {
    auto [tx, rx] = Oneshot<int>::create();
    senders.push_back(std::move(tx));
    replies.push_back(
        runtime.spawn([receiver = std::move(rx)]() mutable -> asio::awaitable<std::optional<int>> {
          co_return co_await receiver.receive();
        }));
  }
  // Half the replies are sent from a second thread, racing the receivers as they park.
  std::thread other([&] {
    for (int i = 1; i < kPairs; i += 2) EXPECT_TRUE(senders[i].send(i));
  });
  for (int i = 0; i < kPairs; i += 2) EXPECT_TRUE(senders[i].send(i));
  other.join();

  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(replies[i].get(), i);
  }
}

TEST(OneshotTest, EndsOfTheChannel) {
  struct Case {
    const char* name;
    bool send;
    bool drop_receiver_first;
    bool expect_sent;
    std::optional<std::string> expect_received;
  };
  const Case cases[] = {
      {"value sent", true, false, true, "reply"},
      {"sender dropped without sending", false, false, false, std::nullopt},
      {"receiver gone before the send", true, true, false, std::nullopt},
  };
  ThreadedRuntime runtime(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = Oneshot<std::string>::create();
    bool sent = false;
    if (c.drop_receiver_first) {
      { auto gone = std::move(rx); }
      EXPECT_TRUE(tx.is_closed());
    }
    if (c.send) sent = tx.send("reply");
    { auto gone = std::move(tx); }
    EXPECT_EQ(sent, c.expect_sent);
    if (!c.drop_receiver_first) {
      EXPECT_EQ(runtime.run(rx.receive()), c.expect_received);
    }
  }
}

asio::awaitable<void> receive_twice(Oneshot<std::string>::Receiver& rx,
                                    std::vector<std::optional<std::string>>& got) {
  for (int i = 0; i < 2; ++i) got.push_back(co_await rx.receive());
}

TEST(OneshotTest, CancelledReceiveLeavesTheValueForTheNextReceive) {
  asio::io_context io;
  auto [tx, rx] = Oneshot<std::string>::create();
  asio::cancellation_signal cancel;
  bool aborted = false;
  start_cancellable_receive(io, rx, cancel, aborted);

  // A cancellation reaches the task through its executor, after whatever is already queued
  // there: emitted just before the send, it is seen once the value has been handed over.
  cancel.emit(asio::cancellation_type::terminal);
  EXPECT_TRUE(tx.send("reply"));
  settle(io);
  EXPECT_TRUE(aborted);

  std::vector<std::optional<std::string>> got;
  asio::co_spawn(io, receive_twice(rx, got), asio::detached);
  settle(io);
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{"reply", std::nullopt}));
}

}  // namespace
}  // namespace halvex_core::async
