// The attached light's event loop, the link loss and the reconnect chain.

#include <gtest/gtest.h>

#include "device_rig.hpp"

namespace halvex_lib::device_testing {
namespace {

using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;

constexpr const char* kName = "Brisolt-01";

// The messages of the reconnect chain at one level, without the connect's own records.
std::vector<std::string> chain_messages(const LogCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == level && r.target == "halvex_lib::commands" && r.message.rfind("BLE ", 0) != 0) {
      out.push_back(r.message);
    }
  }
  return out;
}

// Each kind of event the light reports, against what it logs, announces and stores.
TEST(DeviceEventsTest, EachEventKindHasItsEffect) {
  struct Case {
    const char* name;
    std::function<void(DeviceRig&)> before;
    std::function<void(FakePeripheral&)> send;
    std::optional<std::pair<Level, std::string>> record;
    std::optional<std::pair<std::string, std::string>> event;
    std::function<void(const DeviceSnapshot&)> check;
  };
  const auto unchanged = [](const DeviceSnapshot& s) {
    EXPECT_EQ(s.battery_mv, 3900);
    EXPECT_EQ(s.power_source, 2);
  };
  const Case cases[] = {
      {"button: its record only", nullptr, [](FakePeripheral& l) { send_button(l, 3, 1500); },
       std::pair{Level::Info, std::string("设备按键 event=3 duration_ms=1500（V2 展示）")},
       std::nullopt, unchanged},
      {"fault: a warning and the fault event", nullptr,
       [](FakePeripheral& l) { send_fault(l, 1, 2, 513); },
       std::pair{Level::Warn, std::string("设备故障 source=1 code=2 context=513")},
       std::pair{std::string("device-fault"),
                 std::string(R"({"source":1,"code":2,"context":513})")},
       unchanged},
      {"power report", nullptr, [](FakePeripheral& l) { send_power(l, 1, 0x0102, 4000, 90, 2); },
       std::nullopt,
       std::pair{
           std::string("device-power-changed"),
           std::string(
               R"({"capabilityBits":16,"batteryMv":4000,"batteryPercent":90,"powerSource":1,"chargeState":2,"powerFlags":258})")},
       [](const DeviceSnapshot& s) {
         EXPECT_EQ(s.battery_mv, 4000);
         EXPECT_EQ(s.battery_percent, 90);
         EXPECT_EQ(s.power_source, 1);
         EXPECT_EQ(s.charge_state, 2);
         EXPECT_EQ(s.power_flags, 0x0102);
       }},
      {"power report with the battery not known", nullptr,
       [](FakePeripheral& l) { send_power(l, 0, 0, 0xFFFF, 0xFF, 0); }, std::nullopt,
       std::pair{
           std::string("device-power-changed"),
           std::string(
               R"({"capabilityBits":16,"batteryMv":null,"batteryPercent":null,"powerSource":0,"chargeState":0,"powerFlags":0})")},
       [](const DeviceSnapshot& s) {
         EXPECT_FALSE(s.battery_mv);
         EXPECT_FALSE(s.battery_percent);
         EXPECT_EQ(s.power_source, 0);
       }},
      {"power report while the snapshot has no capability bits",
       [](DeviceRig& rig) {
         ignore_result(
             rig.state().shared->device.write([](DeviceSnapshot& s) { s.capability_bits.reset(); }),
             "a lock made a moment ago is not poisoned");
       },
       [](FakePeripheral& l) { send_power(l, 1, 0, 3700, 50, 0); }, std::nullopt,
       std::pair{
           std::string("device-power-changed"),
           std::string(
               R"({"capabilityBits":null,"batteryMv":3700,"batteryPercent":50,"powerSource":1,"chargeState":0,"powerFlags":0})")},
       [](const DeviceSnapshot& s) { EXPECT_EQ(s.battery_mv, 3700); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRig rig;
    auto light = rig.add_light(kAddressA, kName);
    ASSERT_TRUE(rig.connect(kAddressA));
    if (c.before) c.before(rig);
    LogCapture capture;
    const auto before = rig.test().events->events().size();

    c.send(*light);

    if (c.record) {
      EXPECT_TRUE(has_record(capture, c.record->first, c.record->second));
    }
    if (c.event) {
      rig.test().events->wait_for_count(before + 1);
      const auto events = rig.test().events->events();
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back().name, c.event->first);
      EXPECT_EQ(events.back().payload_json, c.event->second);
    } else {
      EXPECT_EQ(rig.test().events->events().size(), before);
    }
    const DeviceSnapshot s = rig.snapshot();
    EXPECT_TRUE(s.connected);
    c.check(s);
  }
}

// A light that comes back on the third attempt: the chain logs each pause and failure, the
// attach announces it again, nothing gives up, and the new link's loop handles its events.
TEST(DeviceEventsTest, LostLightComesBackOnTheThirdAttempt) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA, kName);
  ASSERT_TRUE(rig.connect(kAddressA));
  LogCapture capture;
  light->fail_connects(2, "le-connection-abort-by-local");

  light->end_notifications();

  ASSERT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-01 重连成功"));
  EXPECT_EQ(chain_messages(capture, Level::Info),
            (std::vector<std::string>{
                "5s 后尝试重连 Brisolt-01（第 1/5 次）", "10s 后尝试重连 Brisolt-01（第 2/5 次）",
                "15s 后尝试重连 Brisolt-01（第 3/5 次）", "设备 Brisolt-01 重连成功"}));
  EXPECT_EQ(chain_messages(capture, Level::Warn),
            (std::vector<std::string>{
                "设备断开: Brisolt-01",
                "设备 Brisolt-01 重连第 1 次失败: 连接失败: le-connection-abort-by-local",
                "设备 Brisolt-01 重连第 2 次失败: 连接失败: le-connection-abort-by-local"}));
  const auto events = rig.connection_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(
      rig.test().events->payloads("device-connection-changed")[1],
      R"({"connected":false,"reconnecting":true,"reason":"link_lost","address":"hci0/dev_aa_bb_cc_dd_ee_01","name":"Brisolt-01"})");
  EXPECT_EQ(events[2]["connected"], true);
  EXPECT_TRUE(rig.snapshot().connected);
  EXPECT_TRUE(rig.holder_connected());

  const auto before = rig.test().events->events().size();
  send_power(*light, 1, 0, 3800, 60, 1);
  rig.test().events->wait_for_count(before + 1);
  EXPECT_EQ(rig.test().events->events().back().name, "device-power-changed");
  EXPECT_EQ(rig.snapshot().battery_mv, 3800);
}

// A light that drops twice in a row, the first time reported both by its notifications and by
// the adapter, is announced lost once per drop and brought back each time, by a new chain under
// the same generation.
TEST(DeviceEventsTest, LightThatDropsTwiceComesBackTwice) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA, kName);
  ASSERT_TRUE(rig.connect(kAddressA));
  LogCapture capture;

  for (int drop = 1; drop <= 2; ++drop) {
    SCOPED_TRACE(drop);
    capture.clear();
    light->end_notifications();
    if (drop == 1) {
      rig.adapter->emit({halvex_core::ble::AdapterEvent::Kind::DeviceDisconnected, kAddressA});
    }
    ASSERT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-01 重连成功"));
    EXPECT_TRUE(rig.snapshot().connected);
    EXPECT_TRUE(rig.holder_connected());
  }

  std::vector<std::string> seen;
  for (const auto& e : rig.connection_events()) {
    seen.push_back(e["connected"] ? "connected" : e.value("reason", ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "link_lost", "connected", "link_lost",
                                            "connected"}));
  EXPECT_EQ(rig.state().connect_generation.load(), 1u);
  EXPECT_EQ(light->connect_calls(), 3);
}

// A light that never comes back: five attempts after pauses of 5 to 25, then the give-up
// event; the snapshot keeps which light it was and drops its power values.
TEST(DeviceEventsTest, LightThatNeverReturnsIsGivenUpAfterFiveAttempts) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA, kName);
  ASSERT_TRUE(rig.connect(kAddressA));
  LogCapture capture;
  light->fail_connects(100, "le-connection-abort-by-local");
  const auto tray_before = rig.test().tray->updates().size();

  light->end_notifications();

  ASSERT_TRUE(rig.wait_for_reason("reconnect_failed"));
  std::vector<std::string> expected_info;
  std::vector<std::string> expected_warn{"设备断开: Brisolt-01"};
  for (int n = 1; n <= 5; ++n) {
    expected_info.push_back(fmt::format("{}s 后尝试重连 Brisolt-01（第 {}/5 次）", 5 * n, n));
    expected_warn.push_back(
        fmt::format("设备 Brisolt-01 重连第 {} 次失败: 连接失败: le-connection-abort-by-local", n));
  }
  expected_warn.push_back("设备 Brisolt-01 重连达到上限，停止自动重连");
  EXPECT_EQ(chain_messages(capture, Level::Info), expected_info);
  EXPECT_EQ(chain_messages(capture, Level::Warn), expected_warn);
  EXPECT_EQ(light->connect_calls(), 6);

  EXPECT_EQ(
      rig.test().events->payloads("device-connection-changed").back(),
      R"({"connected":false,"reconnecting":false,"reason":"reconnect_failed","address":"hci0/dev_aa_bb_cc_dd_ee_01","name":"Brisolt-01"})");
  const DeviceSnapshot s = rig.snapshot();
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.reconnecting);
  EXPECT_EQ(s.address, kAddressA);
  EXPECT_EQ(s.name, kName);
  EXPECT_EQ(s.fw_version, "1.2.3");
  EXPECT_EQ(s.hardware_variant, 7);
  EXPECT_EQ(s.capability_bits, 0x10u);
  EXPECT_FALSE(s.battery_mv || s.battery_percent || s.power_source || s.charge_state ||
               s.power_flags);
  EXPECT_FALSE(rig.holder_connected());
  EXPECT_EQ(rig.current_link(), nullptr);
  // The link loss set the tray's line once; the give-up leaves it.
  const auto tray = rig.test().tray->updates();
  EXPECT_EQ(std::vector<std::string>(tray.begin() + tray_before, tray.end()),
            std::vector<std::string>{"device:设备：未连接"});
}

// Once the page has heard "link_lost" it connects another light, while the chain sleeps: the
// chain took its generation before "link_lost" went out, so the page's connect supersedes it and
// it ends without a word; and a page connect that fails after superseding the chain ends the
// reconnecting state itself. The chain's first pause is long beside the steps from "link_lost"
// to the page's connect drawing its generation.
TEST(DeviceEventsTest, PageConnectSupersedesTheChain) {
  struct Case {
    const char* name;
    bool other_light_in_range;
  };
  for (const Case& c :
       {Case{"the other light connects", true}, Case{"the other light is not in range", false}}) {
    SCOPED_TRACE(c.name);
    Timings timings = scaled_timings();
    timings.reconnect_second = 100ms;
    DeviceRig rig(timings);
    auto light = rig.add_light(kAddressA, kName);
    if (c.other_light_in_range) rig.add_light(kAddressB, "Brisolt-B");
    ASSERT_TRUE(rig.connect(kAddressA));
    LogCapture capture;
    light->fail_connects(100, "le-connection-abort-by-local");
    light->end_notifications();
    ASSERT_TRUE(rig.wait_for_reason("link_lost"));

    const auto connected = rig.run(rig.session().connect_device(kAddressB));
    EXPECT_EQ(connected.has_value(), c.other_light_in_range);
    rig.pause(1s);  // past the chain's first pause: nothing more happens

    EXPECT_EQ(light->connect_calls(), 1);
    EXPECT_TRUE(chain_messages(capture, Level::Warn) ==
                std::vector<std::string>{"设备断开: Brisolt-01"});
    const auto last = rig.connection_events().back();
    const DeviceSnapshot s = rig.snapshot();
    EXPECT_FALSE(s.reconnecting);
    if (c.other_light_in_range) {
      EXPECT_EQ(last["connected"], true);
      EXPECT_EQ(s.address, kAddressB);
    } else {
      EXPECT_EQ(last["reason"], "reconnect_failed");
      EXPECT_EQ(last["reconnecting"], false);
      EXPECT_EQ(s.address, kAddressA);
    }
  }
}

// A connect to a second light that fails leaves the attached light working: its events are
// handled, and its later loss still starts a reconnect that brings it back.
TEST(DeviceEventsTest, FailedConnectToAnotherLightKeepsTheAttachedOne) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA, kName);
  ASSERT_TRUE(rig.connect(kAddressA));
  LogCapture capture;

  const auto other = rig.run(rig.session().connect_device(kAddressB));
  ASSERT_FALSE(other);
  EXPECT_EQ(failure_text(other), "未找到设备: hci0/dev_aa_bb_cc_dd_ee_02");

  const auto before = rig.test().events->events().size();
  send_power(*light, 1, 0, 3600, 40, 0);
  rig.test().events->wait_for_count(before + 1);
  EXPECT_EQ(rig.test().events->events().back().name, "device-power-changed");
  EXPECT_TRUE(rig.snapshot().connected);
  EXPECT_TRUE(rig.holder_connected());
  EXPECT_EQ(light->disconnect_calls(), 0);

  light->end_notifications();
  EXPECT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-01 重连成功"));
  EXPECT_TRUE(rig.snapshot().connected);
}

}  // namespace
}  // namespace halvex_lib::device_testing
