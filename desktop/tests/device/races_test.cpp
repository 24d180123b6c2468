// A requested disconnect racing the light's own loss, and racing an attach, repeated on four
// worker threads: the session always ends empty, announced by the disconnect last, with every
// radio link that came up let go.

#include <gtest/gtest.h>

#include <random>

#include "device_rig.hpp"

namespace halvex_lib::device_testing {
namespace {

constexpr int kRounds = 60;

void expect_session_over(DeviceRig& rig) {
  EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
  EXPECT_FALSE(rig.holder_connected());
  EXPECT_EQ(rig.current_link(), nullptr);
  EXPECT_EQ(rig.test().events->payloads("device-connection-changed").back(), kManualDisconnect);
}

TEST(DeviceRacesTest, DisconnectAgainstLinkLoss) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA);
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rig.connect(kAddressA));
    rig.test().events->clear();

    auto disconnect = rig.start(commands::disconnect_device(rig.handle()));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    light->end_notifications();
    ASSERT_TRUE(disconnect.get());

    expect_session_over(rig);
  }
  // Whatever a late loss or a started chain still does, it says nothing more.
  rig.pause(100ms);
  EXPECT_EQ(rig.test().events->payloads("device-connection-changed").back(), kManualDisconnect);
  EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
}

TEST(DeviceRacesTest, DisconnectAgainstAttach) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA);
  std::mt19937 random(11);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    rig.test().events->clear();
    const auto drawn = rig.state().connect_generation.load() + 1;

    auto connect = rig.start(commands::connect_device(rig.handle(), kAddressA));
    ASSERT_TRUE(rig.wait_until([&] { return rig.state().connect_generation.load() == drawn; }));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    auto disconnect = rig.start(commands::disconnect_device(rig.handle()));
    ASSERT_TRUE(disconnect.get());
    const auto connected = connect.get();
    if (!connected) {
      EXPECT_EQ(connected.error().message, "连接请求已取消");
    }

    expect_session_over(rig);
    // Every radio link that came up has been asked to go.
    EXPECT_TRUE(rig.wait_until([&] { return light->disconnect_calls() == light->connect_calls(); }))
        << light->connect_calls() << " connects, " << light->disconnect_calls() << " disconnects";
  }
}

}  // namespace
}  // namespace halvex_lib::device_testing
