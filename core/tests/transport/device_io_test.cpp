#include "ble/device_io.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "support/fake_light_io.hpp"
#include "support/log_capture.hpp"
#include "support/test_runtime.hpp"
#include "transport/transport.hpp"

namespace halvex_core::ble {
namespace {

using namespace std::chrono_literals;
using test_support::FakeLightIo;
using test_support::settle;
using test_support::ThreadedRuntime;
using transport::NextFrame;
using transport::TransportError;

constexpr auto kPoll = 10ms;

protocol::Frame response(std::uint16_t seq) {
  return protocol::Frame{FakeLightIo::ok_payload(), seq,
                         protocol::response_cmd(protocol::cmd::kSetScene)};
}

TEST(DeviceIoTest, EmptyHolderRefusesWritesAndWaitsOutTheDeadline) {
  ThreadedRuntime runtime;
  auto holder = DeviceIo::create(kPoll);

  EXPECT_FALSE(runtime.run(holder->is_connected()));
  const auto written = runtime.run(holder->write({0x55, 0xAA}));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), TransportError::io("设备未连接"));
  const auto next = runtime.run(holder->next_frame(transport::Clock::now() + 50ms));
  EXPECT_EQ(next.status, NextFrame::Status::DeadlinePassed);
}

// Without a light a request fails at its first write, without waiting for a time-out and without
// a resend.
TEST(DeviceIoTest, RequestWithoutALightFailsAtOnce) {
  ThreadedRuntime runtime;
  test_support::LogCapture capture;
  auto holder = DeviceIo::create(kPoll);
  transport::Transport transport(runtime.executor(), holder, 10s);

  const auto reply = runtime.run(transport.request(protocol::cmd::kSetScene, {0x01}), 5s);

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().display(), "IO 错误: 设备未连接");
  EXPECT_TRUE(capture.messages(logging::Level::Warn).empty());
}

TEST(DeviceIoTest, ForwardsToTheHeldLink) {
  ThreadedRuntime runtime;
  auto holder = DeviceIo::create(kPoll);
  auto light = FakeLightIo::create();
  runtime.run(holder->set(light));

  EXPECT_TRUE(runtime.run(holder->is_connected()));
  auto frame = protocol::build_frame(protocol::cmd::kSetScene, 9, protocol::Bytes{0x01});
  ASSERT_TRUE(frame);
  EXPECT_TRUE(runtime.run(holder->write(*frame)));
  EXPECT_EQ(light->write_count(), 1u);
  const auto next = runtime.run(holder->next_frame(transport::Clock::now() + 5s));
  ASSERT_EQ(next.status, NextFrame::Status::Frame);
  EXPECT_EQ(next.frame.seq, 9);

  light->close();
  const auto ended = runtime.run(holder->next_frame(transport::Clock::now() + 5s));
  EXPECT_EQ(ended.status, NextFrame::Status::Ended);

  runtime.run(holder->set(nullptr));
  EXPECT_FALSE(runtime.run(holder->is_connected()));
}

// A swap waits for the frame wait in progress; readers that come after the swap queue behind it;
// afterwards everything goes to the new link and the old one is no longer held.
TEST(DeviceIoTest, SwapWaitsForTheWaitInProgress) {
  asio::io_context io;
  auto holder = DeviceIo::create(kPoll);
  auto old_light = FakeLightIo::create();
  auto new_light = FakeLightIo::create();
  std::vector<const char*> order;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await holder->set(old_light);
        NextFrame next = co_await holder->next_frame(transport::Clock::now() + 30s);
        order.push_back(next.status == NextFrame::Status::Frame ? "wait answered" : "wait failed");
      },
      asio::detached);
  settle(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await holder->set(new_light);
        order.push_back("swapped");
      },
      asio::detached);
  settle(io);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool connected = co_await holder->is_connected();
        order.push_back(connected ? "connected" : "not connected");
      },
      asio::detached);
  settle(io);
  EXPECT_TRUE(order.empty());

  old_light->push_frame(response(1));
  settle(io);
  EXPECT_EQ(order, (std::vector<const char*>{"wait answered", "swapped", "connected"}));

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ignore_result(co_await holder->write(
                          *protocol::build_frame(protocol::cmd::kSetScene, 2, protocol::Bytes())),
                      "which light the write reaches is what this checks, not its outcome");
      },
      asio::detached);
  settle(io);
  EXPECT_EQ(old_light->write_count(), 0u);
  EXPECT_EQ(new_light->write_count(), 1u);
  EXPECT_EQ(old_light.use_count(), 1);
}

TEST(DeviceIoTest, WaitOnAnEmptyHolderPicksUpALinkSetLater) {
  ThreadedRuntime runtime;
  auto holder = DeviceIo::create(kPoll);
  auto light = FakeLightIo::create();
  light->push_frame(response(5));

  auto waiting = runtime.spawn(holder->next_frame(transport::Clock::now() + 30s));
  runtime.run(holder->set(light));

  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  const auto next = waiting.get();
  ASSERT_EQ(next.status, NextFrame::Status::Frame);
  EXPECT_EQ(next.frame.seq, 5);
}

// Clearing by identity empties the holder only while it holds that very link, so a link set by a
// newer connect survives the clear of an older one.
TEST(DeviceIoTest, ClearsOnlyTheLinkItStillHolds) {
  ThreadedRuntime runtime;
  auto first = FakeLightIo::create();
  auto second = FakeLightIo::create();
  struct Case {
    const char* name;
    std::shared_ptr<FakeLightIo> held;
    std::shared_ptr<FakeLightIo> cleared;
    bool expect_cleared;
  };
  const Case cases[] = {
      {"the held link", first, first, true},
      {"a link replaced by a newer one", second, first, false},
      {"no link held", nullptr, first, false},
      {"nothing given", first, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = DeviceIo::create(kPoll);
    runtime.run(holder->set(c.held));
    EXPECT_EQ(runtime.run(holder->clear_if(c.cleared)), c.expect_cleared);
    EXPECT_EQ(runtime.run(holder->is_connected()), c.held != nullptr && !c.expect_cleared);
  }
}

}  // namespace
}  // namespace halvex_core::ble
