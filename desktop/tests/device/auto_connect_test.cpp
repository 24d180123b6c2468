// The start-up auto-connect of the remembered light.

#include <gtest/gtest.h>

#include "device_rig.hpp"

namespace halvex_lib::device_testing {
namespace {

using halvex_core::config::RememberedDevice;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;

TEST(AutoConnectTest, ConnectsTheRememberedLightOrHandsOverToTheReconnect) {
  struct Case {
    const char* name;
    std::optional<RememberedDevice> remembered;
    // Decides whether the light exists at all for this case; in the first case it does, yet
    // nothing may connect to it.
    bool in_range;
    std::vector<std::string> info;  // the auto-connect's and the chain's records
    std::vector<std::string> warn;
    std::vector<std::string> events;
  };
  const std::string remembered_event =
      R"({"connected":false,"reconnecting":true,"address":"hci0/dev_aa_bb_cc_dd_ee_01","name":"书桌灯"})";
  const Case cases[] = {
      {"nothing remembered", std::nullopt, true, {}, {}, {}},
      {"remembered and in range",
       RememberedDevice{kAddressA, "书桌灯"},
       true,
       {"已自动连接设备 书桌灯"},
       {},
       {R"({"connected":true,"reconnecting":false,"address":"hci0/dev_aa_bb_cc_dd_ee_01","name":"书桌灯"})"}},
      {"remembered and out of range",
       RememberedDevice{kAddressA, "书桌灯"},
       false,
       {"5s 后尝试重连 书桌灯（第 1/5 次）"},
       {"自动连接失败: 未找到设备: hci0/dev_aa_bb_cc_dd_ee_01，进入退避重连"},
       {remembered_event}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings timings = scaled_timings();
    timings.reconnect_second = 1s;  // the chain's first attempt stays out of the picture
    DeviceRig rig(timings);
    std::shared_ptr<FakePeripheral> light;
    // The light calls itself "Brisolt-01", while the expected records and events use the
    // remembered name, so the two can't be confused.
    if (c.in_range) light = rig.add_light(kAddressA, "Brisolt-01");
    // Created after the rig, so records from setting it up stay out of the comparison.
    LogCapture capture;

    rig.run(device::auto_connect_remembered_device(rig.session_ptr(), c.remembered));
    // The chain it hands over to writes its first record on its own task.
    if (!c.info.empty()) {
      ASSERT_TRUE(has_record(capture, Level::Info, c.info.back()));
    }

    std::vector<std::string> info;
    std::vector<std::string> warn;
    // Drops the connection's own "BLE " records and those of other targets. rfind with position 0
    // is a prefix test.
    for (const auto& r : capture.records()) {
      if (r.message.rfind("BLE ", 0) == 0) continue;
      if (r.target != "halvex_lib" && r.target != "halvex_lib::commands") continue;
      if (r.level == Level::Info) info.push_back(r.message);
      if (r.level == Level::Warn) warn.push_back(r.message);
    }
    EXPECT_EQ(info, c.info);
    EXPECT_EQ(warn, c.warn);
    EXPECT_EQ(rig.test().events->payloads("device-connection-changed"), c.events);
    // One generation is drawn whether or not the light is found, and none when nothing is
    // remembered.
    EXPECT_EQ(rig.state().connect_generation.load(), c.remembered ? 1u : 0u);
    if (light) {
      EXPECT_EQ(light->connect_calls(), c.remembered ? 1 : 0);
    }
    // While the reconnect waits, the snapshot keeps the address and name of the absent light.
    if (c.remembered && !c.in_range) {
      const DeviceSnapshot s = rig.snapshot();
      EXPECT_TRUE(s.reconnecting);
      EXPECT_EQ(s.address, kAddressA);
      EXPECT_EQ(s.name, "书桌灯");
    }
  }
}

// The page's connect during the auto-connect's pause wins, and the auto-connect says nothing.
// Should the pause end first, the auto-connect's connect is held at its first record until the
// page's connect has drawn its generation.
TEST(AutoConnectTest, PageConnectDuringThePauseWinsSilently) {
  Timings timings = scaled_timings();
  // Long enough for the page's connect to arrive during the pause.
  timings.auto_connect_delay = 300ms;
  DeviceRig rig(timings);
  auto remembered_light = rig.add_light(kAddressA, "Brisolt-A");
  rig.add_light(kAddressB, "Brisolt-B");
  LogCapture capture;
  // Matches the address as well, so the page's own connect to the other light isn't held.
  HeldRecord attempt([](const halvex_core::logging::Record& r) {
    return r.message == "BLE 连接请求开始" && r.field("address") == kAddressA;
  });

  auto task = rig.start(device::auto_connect_remembered_device(
      rig.session_ptr(), RememberedDevice{kAddressA, "书桌灯"}));
  // The auto-connect must draw generation 1 first. If the page came earlier, the order under test
  // would be reversed.
  ASSERT_TRUE(rig.wait_until([&] { return rig.state().connect_generation.load() == 1; }));
  auto page = rig.start(rig.session().connect_device(kAddressB));
  ASSERT_TRUE(rig.wait_generation(2));
  // Opened only once generation 2 is drawn, so a late auto-connect finds itself overtaken.
  attempt.gate().open();
  EXPECT_TRUE(page.get());
  task.get();

  EXPECT_EQ(remembered_light->connect_calls(), 0);
  for (const auto& r : capture.records()) {
    // The auto-connect's failure record begins with this prefix; a success is ruled out by the
    // count of connect calls above.
    EXPECT_NE(r.message.rfind("自动", 0), 0u) << r.message;
  }
  const auto events = rig.connection_events();
  // Only the page's connection is announced, with nothing from the attempt that lost.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["address"], kAddressB);
  EXPECT_FALSE(rig.snapshot().reconnecting);
  EXPECT_EQ(rig.snapshot().address, kAddressB);
}

}  // namespace
}  // namespace halvex_lib::device_testing
