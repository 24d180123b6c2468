#include "state/shared_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stdexcept>

#include "support/poisoned_lock.hpp"

namespace halvex_core::state {
namespace {

namespace asio = boost::asio;

// A clock the test moves by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<std::uint64_t>> now =
      std::make_shared<std::atomic<std::uint64_t>>(1000);
  ClockFn fn() const {
    return [now = now] { return now->load(); };
  }
  void set(std::uint64_t ms) { now->store(ms); }
};

protocol::OutputScene scene_with_transition(std::uint16_t ms) {
  protocol::OutputScene scene;
  scene.transition_ms = ms;
  return scene;
}

TEST(SharedStateTest, StartsIdleWithDefaults) {
  ManualClock clock;
  auto shared = SharedState::create("0.5.6", clock.fn());
  clock.set(5000);

  EXPECT_EQ(shared->version, "0.5.6");
  EXPECT_EQ(shared->arbiter.read([](const arbiter::Arbiter& a) { return a.current(); }),
            arbiter::BusinessState::idle(1000));
  EXPECT_EQ(shared->theme_name.get(), "default");
  EXPECT_EQ(shared->theme.get().value(), nullptr);
  EXPECT_EQ(shared->port.get(), 25679);
  EXPECT_EQ(shared->token.get().value(), std::nullopt);
  EXPECT_EQ(shared->device.get(), DeviceSnapshot{});
  EXPECT_EQ(shared->now_ms(), 5000u);
}

TEST(SharedStateTest, ScenesSentBeforeTheEngineWaitInOrder) {
  auto shared = SharedState::create("0.5.6", ManualClock{}.fn());
  for (std::uint16_t ms : {100, 200, 300}) {
    ASSERT_TRUE(shared->send_outbound(scene_with_transition(ms)));
  }

  auto rx = shared->outbound_rx();
  asio::io_context io;
  std::vector<std::uint16_t> received;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto scene = co_await rx.receive();
          received.push_back(scene ? scene->transition_ms : 0);
        }
      },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  io.run();
  EXPECT_EQ(received, (std::vector<std::uint16_t>{100, 200, 300}));
}

TEST(SharedStateTest, SendFailsOnceTheReceiverIsGone) {
  auto shared = SharedState::create("0.5.6", ManualClock{}.fn());
  { auto rx = shared->outbound_rx(); }
  const auto sent = shared->send_outbound(protocol::OutputScene{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, StateError::Kind::SceneQueueClosed);
  EXPECT_EQ(sent.error().display(), "outbound 队列已关闭");
}

TEST(SharedStateDeathTest, ReceiverCanBeTakenOnlyOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto shared = SharedState::create("0.5.6", ManualClock{}.fn());
  auto rx = shared->outbound_rx();
  EXPECT_DEATH((void)shared->outbound_rx(), "outbound receiver 已被取出（Engine 只能创建一次）");
}

TEST(SharedStateDeathTest, ReceiverBehindABrokenLockStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto shared = SharedState::create("0.5.6", ManualClock{}.fn());
  EXPECT_THROW(ignore_result(shared->outbound_receiver.read(
                                 [](const auto&) -> int { throw std::runtime_error("x"); }),
                             "the section throws"),
               std::runtime_error);
  EXPECT_DEATH((void)shared->outbound_rx(), "outbound receiver 已被取出（Engine 只能创建一次）");
}

TEST(SharedStateTest, TickLetsOnlyAnExpiredHoldFallBack) {
  ManualClock clock;
  auto shared = SharedState::create("0.5.6", clock.fn());

  clock.set(2000);
  EXPECT_EQ(shared->tick(), std::nullopt) << "no hold: nothing changes";
  EXPECT_EQ(shared->arbiter.read([](const arbiter::Arbiter& a) { return a.current(); }),
            arbiter::BusinessState::idle(1000));

  ASSERT_TRUE(shared->arbiter.write([](arbiter::Arbiter& a) {
    a.apply({"codex", "SUCCESS", std::nullopt, 2000}, 3000, 2000);
  }));
  clock.set(4999);
  EXPECT_EQ(shared->tick(), std::nullopt);
  clock.set(5000);
  EXPECT_EQ(shared->tick(), arbiter::BusinessState::idle(5000));
}

TEST(SharedStateTest, TickOnABrokenArbiterLockGivesNothing) {
  ManualClock clock;
  auto shared = SharedState::create("0.5.6", clock.fn());
  ASSERT_TRUE(shared->arbiter.write([](arbiter::Arbiter& a) {
    a.apply({"codex", "SUCCESS", std::nullopt, 1000}, 10, 1000);
  }));
  test_support::poison(shared->arbiter);
  clock.set(9000);
  EXPECT_EQ(shared->tick(), std::nullopt);
}

TEST(DeviceSnapshotTest, JsonHasTwelveKeysInOrderWithNulls) {
  DeviceSnapshot battery_only;
  battery_only.connected = true;
  battery_only.battery_mv = 3700;

  DeviceSnapshot full{
      true, false, "hci0/dev_aa_bb_cc_dd_ee_ff", "Brisolt-01", "1.2.3", 2, 0xF0u, 4100, 95, 1,
      2,    0x0101};

  struct Case {
    const char* name;
    DeviceSnapshot snapshot;
    const char* json;
  };
  const Case cases[] = {
      {"default", DeviceSnapshot{},
       R"({"connected":false,"reconnecting":false,"address":null,"name":null,"fwVersion":null,"hardwareVariant":null,"capabilityBits":null,"batteryMv":null,"batteryPercent":null,"powerSource":null,"chargeState":null,"powerFlags":null})"},
      {"connected without a name", battery_only,
       R"({"connected":true,"reconnecting":false,"address":null,"name":null,"fwVersion":null,"hardwareVariant":null,"capabilityBits":null,"batteryMv":3700,"batteryPercent":null,"powerSource":null,"chargeState":null,"powerFlags":null})"},
      {"every field", full,
       R"({"connected":true,"reconnecting":false,"address":"hci0/dev_aa_bb_cc_dd_ee_ff","name":"Brisolt-01","fwVersion":"1.2.3","hardwareVariant":2,"capabilityBits":240,"batteryMv":4100,"batteryPercent":95,"powerSource":1,"chargeState":2,"powerFlags":257})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_string(c.snapshot), c.json);
  }
}

}  // namespace
}  // namespace halvex_core::state
