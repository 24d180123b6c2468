#include "transport/transport.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_light_io.hpp"
#include "support/log_capture.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::transport {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using protocol::cmd::kSetScene;
using test_support::FakeLightIo;
using test_support::settle;
using test_support::ThreadedRuntime;

// Short enough that a silent light costs little, long enough never to expire while the light's
// answer is already queued.
constexpr auto kTestTimeout = 40ms;

TEST(TransportTest, SequenceNumbersRunFromOneAndSkipZero) {
  struct Case {
    std::uint16_t last;
    std::uint16_t next;
  };
  const Case cases[] = {{0, 1}, {1, 2}, {65534, 65535}, {65535, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(next_sequence(c.last), c.next);
  }
}

// Each request gets a number of its own, starting at 1; a resend reuses its request's number and
// repeats the frame byte for byte.
TEST(TransportTest, NumbersRequestsAndKeepsTheNumberAcrossResends) {
  ThreadedRuntime runtime;
  auto light = FakeLightIo::create();
  light->ignore_next(kSetScene, 1);
  Transport transport(runtime.executor(), light, kTestTimeout);

  ASSERT_TRUE(runtime.run(transport.request(kSetScene, {0x01})));
  ASSERT_TRUE(runtime.run(transport.request(kSetScene, {0x02})));

  const auto written = light->written();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0].seq, 1);
  EXPECT_EQ(written[2].seq, 2);
}

TEST(TransportTest, ResendsTwiceThenTimesOut) {
  struct Case {
    const char* name;
    int ignored_writes;  // -1: the light never answers
    std::size_t writes;
    bool answered;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"answers the first write", 0, 1, true, {}},
      {"answers only the second write", 1, 2, true, {"命令 0x20 seq=1 应答超时，第 1/2 次重发"}},
      {"answers only the third write",
       2,
       3,
       true,
       {"命令 0x20 seq=1 应答超时，第 1/2 次重发", "命令 0x20 seq=1 应答超时，第 2/2 次重发"}},
      {"never answers",
       -1,
       3,
       false,
       {"命令 0x20 seq=1 应答超时，第 1/2 次重发", "命令 0x20 seq=1 应答超时，第 2/2 次重发",
        "命令 0x20 seq=1 应答超时，重试耗尽"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadedRuntime runtime;
    test_support::LogCapture capture;
    auto light = FakeLightIo::create();
    if (c.ignored_writes < 0) {
      light->stay_silent(kSetScene);
    } else {
      light->ignore_next(kSetScene, c.ignored_writes);
    }
    Transport transport(runtime.executor(), light, kTestTimeout);

    const auto reply = runtime.run(transport.request(kSetScene, {0x07}));

    if (c.answered) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->cmd, protocol::response_cmd(kSetScene));
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), TransportError::timeout());
      EXPECT_EQ(reply.error().display(), "应答超时");
    }
    const auto written = light->written();
    ASSERT_EQ(written.size(), c.writes);
    for (const auto& frame : written) EXPECT_EQ(frame, written.front());
    EXPECT_EQ(capture.messages(Level::Warn), c.warnings);
  }
}

// Failures that no resend can cure end the request at once and leave the writer serving the next.
TEST(TransportTest, FailuresEndTheRequestWithoutResend) {
  struct Case {
    const char* name;
    void (*break_light)(FakeLightIo&);
    std::size_t payload_size;
    std::size_t writes;
    TransportError error;
  };
  const Case cases[] = {
      {"the link's write fails", [](FakeLightIo& l) { l.fail_writes("BLE 写入失败: gone"); }, 1, 1,
       TransportError::io("BLE 写入失败: gone")},
      {"the frame source has ended", [](FakeLightIo& l) { l.close(); }, 1, 1,
       TransportError::channel_closed()},
      {"payload over 235 bytes", [](FakeLightIo&) {}, 236, 0, TransportError::io("data too long")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadedRuntime runtime;
    test_support::LogCapture capture;
    auto light = FakeLightIo::create();
    c.break_light(*light);
    Transport transport(runtime.executor(), light, kTestTimeout);

    const auto reply =
        runtime.run(transport.request(kSetScene, protocol::Bytes(c.payload_size, 0xAB)));

    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(light->write_count(), c.writes);
    EXPECT_TRUE(capture.messages(Level::Warn).empty());
  }
}

TEST(TransportTest, RefusedPayloadDoesNotStopTheWriter) {
  ThreadedRuntime runtime;
  auto light = FakeLightIo::create();
  Transport transport(runtime.executor(), light, kTestTimeout);

  EXPECT_FALSE(runtime.run(transport.request(kSetScene, protocol::Bytes(236, 0))));
  EXPECT_TRUE(runtime.run(transport.request(kSetScene, protocol::Bytes(235, 0))));
  EXPECT_EQ(light->write_count(), 1u);
}

// Responses are matched by command alone: frames of other commands are dropped with a DEBUG line,
// and a late response to a request that timed out answers the next request of that command.
TEST(TransportTest, LateAndStrayResponsesAreTakenByCommandAlone) {
  ThreadedRuntime runtime;
  test_support::LogCapture capture;
  auto light = FakeLightIo::create();
  light->stay_silent(kSetScene);
  Transport transport(runtime.executor(), light, kTestTimeout);

  const auto first = runtime.run(transport.request(kSetScene, {0x01}));
  ASSERT_FALSE(first);

  // While nothing is in flight the light answers the first request late, and sends a response
  // to a command that was never asked.
  light->push_frame(protocol::Frame{{0x05, 0x00, 0x00, 0x00}, 4242, 0x85});
  light->push_frame(
      protocol::Frame{{0x00, 0x01, 0x00, 0x09}, 1, protocol::response_cmd(kSetScene)});
  const auto second = runtime.run(transport.request(kSetScene, {0x02}));

  ASSERT_TRUE(second);
  EXPECT_EQ(second->seq, 1);
  EXPECT_EQ(second->payload, (protocol::Bytes{0x00, 0x01, 0x00, 0x09}));
  EXPECT_EQ(light->write_count(), 4u);  // three for the first request, one for the second
  EXPECT_EQ(capture.messages(Level::Debug),
            (std::vector<std::string>{"等待应答时收到非匹配帧 cmd=0x85"}));
}

// With one request in flight and 64 queued, a 66th caller waits for a place: cancelled while it
// waits, it never reaches the light, whereas a caller that gave up after queueing still has its
// exchange performed. Everything else is served in the order it was queued.
TEST(TransportTest, QueueHoldsSixtyFourRequestsBesidesTheOneInFlight) {
  asio::io_context io;
  auto light = FakeLightIo::create();
  light->hold_writes();
  Transport transport(io.get_executor(), light, 2s);

  constexpr int kCallers = 66;
  std::vector<std::optional<Reply>> replies(kCallers);
  std::vector<bool> aborted(kCallers, false);
  asio::cancellation_signal cancel_65th, cancel_66th;
  for (int i = 0; i < kCallers; ++i) {
    auto call = [&, i]() -> asio::awaitable<void> {
      try {
        const protocol::Bytes data(1, static_cast<std::uint8_t>(i));
        replies[i] = co_await transport.request(kSetScene, data);
      } catch (const boost::system::system_error&) {
        aborted[i] = true;
      }
    };
    if (i == 64) {
      asio::co_spawn(io, call, asio::bind_cancellation_slot(cancel_65th.slot(), asio::detached));
    } else if (i == 65) {
      asio::co_spawn(io, call, asio::bind_cancellation_slot(cancel_66th.slot(), asio::detached));
    } else {
      asio::co_spawn(io, call, asio::detached);
    }
    settle(io);
  }
  ASSERT_EQ(light->write_count(), 1u);  // the first request is in flight, held by the light

  cancel_65th.emit(asio::cancellation_type::terminal);
  cancel_66th.emit(asio::cancellation_type::terminal);
  settle(io);
  EXPECT_TRUE(aborted[64]);
  EXPECT_TRUE(aborted[65]);

  light->release_writes();
  for (int round = 0; round < 1000 && (light->write_count() < 65 || !replies[63]); ++round) {
    settle(io);
  }

  const auto written = light->written();
  ASSERT_EQ(written.size(), 65u);  // the 65th caller's request was performed, the 66th's was not
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(written[i].payload, protocol::Bytes{static_cast<std::uint8_t>(i)});
    EXPECT_EQ(written[i].seq, i + 1);
  }
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(replies[i] && *replies[i]) << i;
    EXPECT_EQ((*replies[i])->seq, i + 1);
  }
}

TEST(TransportTest, WriterReleasesTheLinkOnceEveryHandleIsGone) {
  asio::io_context io;
  auto light = FakeLightIo::create();
  std::optional<Reply> reply;
  {
    Transport transport(io.get_executor(), light, kTestTimeout);
    asio::co_spawn(
        io,
        [&reply, copy = transport]() -> asio::awaitable<void> {
          reply = co_await copy.reset_outputs();
        },
        asio::detached);
    settle(io);
  }
  settle(io);
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->cmd, protocol::response_cmd(protocol::cmd::kResetOutputs));
  EXPECT_EQ(light.use_count(), 1);
}

TEST(TransportErrorTest, DisplaysItsFixedTexts) {
  struct Case {
    TransportError error;
    const char* text;
  };
  const Case cases[] = {
      {TransportError::io("设备未连接"), "IO 错误: 设备未连接"},
      {TransportError::timeout(), "应答超时"},
      {TransportError::channel_closed(), "传输通道关闭"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace halvex_core::transport
