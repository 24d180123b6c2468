// Connecting and attaching a light: what an attached light leaves behind, the failures, the
// connect lock's order and bound, and which connect wins.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device_rig.hpp"
#include "support/poisoned_lock.hpp"

namespace halvex_lib::device_testing {
namespace {

using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;
using halvex_core::test_support::poison;
namespace cmd = halvex_core::protocol::cmd;

std::vector<const halvex_core::logging::Record*> records_with(
    const std::vector<halvex_core::logging::Record>& records, std::string_view message) {
  std::vector<const halvex_core::logging::Record*> out;
  for (const auto& r : records) {
    if (r.message == message) out.push_back(&r);
  }
  return out;
}

// Holds AppState.ble until `gate` lets the task on.
asio::awaitable<void> hold_link_lock(std::shared_ptr<AppHandle> app,
                                     std::function<asio::awaitable<void>()> gate) {
  auto held = co_await app->state().ble.lock();
  co_await gate();
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What an attached light leaves behind, for the address spellings, the name rule and the power
// reports of the handshake.
TEST(ConnectTest, AttachesTheLightWithItsNameAndPower) {
  struct Case {
    const char* name;
    std::string given_address;
    std::string given_name;
    std::optional<std::string> advertised;
    std::uint32_t capabilities;
    std::optional<Bytes> power_payload;
    std::string expected_name;
    std::optional<std::string> expected_power_event;
  };
  const Case cases[] = {
      {"upper-case spelling, advertised name", "HCI0/DEV_AA_BB_CC_DD_EE_01", "", "Brisolt-01", 0x10,
       std::nullopt, "Brisolt-01",
       R"({"capabilityBits":16,"batteryMv":3900,"batteryPercent":77,"powerSource":2,"chargeState":1,"powerFlags":3})"},
      {"a known name wins over the advertised one", kAddressA, "书桌灯", "Brisolt-01", 0x10,
       std::nullopt, "书桌灯",
       R"({"capabilityBits":16,"batteryMv":3900,"batteryPercent":77,"powerSource":2,"chargeState":1,"powerFlags":3})"},
      {"no advertised name: the address", kAddressA, "", std::nullopt, 0x10, std::nullopt,
       kAddressA,
       R"({"capabilityBits":16,"batteryMv":3900,"batteryPercent":77,"powerSource":2,"chargeState":1,"powerFlags":3})"},
      {"battery values not known", kAddressA, "", "Brisolt-01", 0x10,
       Bytes{0x00, 2, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 1}, "Brisolt-01",
       R"({"capabilityBits":16,"batteryMv":null,"batteryPercent":null,"powerSource":2,"chargeState":1,"powerFlags":3})"},
      {"no power support", kAddressA, "", "Brisolt-01", 0x00, std::nullopt, "Brisolt-01",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    DeviceRig rig;
    LightScript script;
    script.capabilities = c.capabilities;
    if (c.power_payload) script.payloads[cmd::kGetPowerStatus] = *c.power_payload;
    auto light = rig.add_light("hci0/dev_AA_BB_CC_DD_EE_01", c.advertised, script);

    ASSERT_TRUE(rig.connect(c.given_address, c.given_name));

    const DeviceSnapshot s = rig.snapshot();
    EXPECT_TRUE(s.connected);
    EXPECT_FALSE(s.reconnecting);
    EXPECT_EQ(s.address, kAddressA);
    EXPECT_EQ(s.name, c.expected_name);
    EXPECT_EQ(s.fw_version, "1.2.3");
    EXPECT_EQ(s.hardware_variant, 7);
    EXPECT_EQ(s.capability_bits, c.capabilities);
    EXPECT_EQ(s.battery_percent.has_value(), c.expected_power_event && !c.power_payload);
    EXPECT_EQ(s.power_source.has_value(), c.expected_power_event.has_value());

    nlohmann::ordered_json connected;
    connected["connected"] = true;
    connected["reconnecting"] = false;
    connected["address"] = kAddressA;
    connected["name"] = c.expected_name;
    EXPECT_EQ(rig.test().events->payloads("device-connection-changed"),
              std::vector<std::string>{connected.dump()});
    const auto power = rig.test().events->payloads("device-power-changed");
    if (c.expected_power_event) {
      EXPECT_EQ(power, std::vector<std::string>{*c.expected_power_event});
    } else {
      EXPECT_TRUE(power.empty());
    }
    const auto tray = rig.test().tray->updates();
    EXPECT_NE(std::find(tray.begin(), tray.end(), "device:设备：" + c.expected_name), tray.end());

    const auto remembered = rig.state().config.get().value().remembered_device;
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->address, kAddressA);
    EXPECT_EQ(remembered->name, c.expected_name);
    EXPECT_NE(read_text(rig.test().home.data_home() / "config.json").find(kAddressA),
              std::string::npos);
    EXPECT_TRUE(rig.holder_connected());
    EXPECT_NE(rig.current_link(), nullptr);
    EXPECT_GE(scene_writes(*light), 1);
    EXPECT_TRUE(rig.test().events->payloads("config-changed").empty());

    const auto records = capture.records();
    const auto started = records_with(records, "BLE 连接请求开始");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]->field("address"), kAddressA);
    EXPECT_EQ(started[0]->field("generation"), "1");
    EXPECT_EQ(records_with(records, "BLE 连接请求完成").size(), 1u);
    EXPECT_EQ(records_with(records, "BLE 扫描设备（4 秒）").size(), 1u);
    EXPECT_TRUE(capture.messages(Level::Error).empty());
  }
}

// Each failure before the attach is the BLE error's text, logged with its address and
// generation; nothing is announced or attached, and a light whose radio link came up is let go.
TEST(ConnectTest, FailsWithTheBleErrorText) {
  struct Case {
    const char* name;
    std::function<void(DeviceRig&)> arrange;
    std::optional<std::string> expected_text;  // nothing: any text
    int expected_disconnects;
  };
  const Case cases[] = {
      {"no adapter", [](DeviceRig& rig) { rig.central->adapter_list.clear(); }, "无可用 BLE 适配器",
       0},
      {"light not in range", [](DeviceRig&) {}, "未找到设备: hci0/dev_aa_bb_cc_dd_ee_01", 0},
      {"connect refused",
       [](DeviceRig& rig) {
         rig.add_light(kAddressA)->fail_connects(1, "le-connection-abort-by-local");
       },
       "连接失败: le-connection-abort-by-local", 0},
      {"handshake unanswered",
       [](DeviceRig& rig) {
         LightScript script;
         script.silent = {cmd::kGetDeviceInfo};
         rig.add_light(kAddressA, "Brisolt-01", script);
       },
       std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings timings = scaled_timings();
    timings.ble.response = 50ms;
    DeviceRig rig(timings);
    c.arrange(rig);
    LogCapture capture;

    const auto outcome = rig.connect("HCI0/DEV_AA_BB_CC_DD_EE_01");

    ASSERT_FALSE(outcome);
    if (c.expected_text) {
      EXPECT_EQ(failure_text(outcome), *c.expected_text);
    }
    const auto records = capture.records();
    const auto failed = records_with(records, "BLE 连接请求失败");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->level, Level::Warn);
    EXPECT_EQ(failed[0]->field("address"), kAddressA);
    EXPECT_EQ(failed[0]->field("error"), failure_text(outcome));
    EXPECT_TRUE(rig.test().events->events().empty());
    EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
    EXPECT_FALSE(rig.holder_connected());
    if (!rig.adapter->peripheral_list.empty()) {
      EXPECT_EQ(rig.adapter->peripheral_list[0]->disconnect_calls(), c.expected_disconnects);
    }
  }
}

// The attach's failure branches. A broken snapshot lock stops it before anything is announced
// and lets the light go; a broken configuration lock or a failed save costs only the remembered
// light; a first scene that is rejected, unanswered or met by the light hanging up is only
// logged, and the connect succeeds.
TEST(ConnectTest, AttachFailureBranches) {
  struct Case {
    const char* name;
    std::function<void(DeviceRig&, LightScript&)> arrange;
    std::string failure;  // empty: the connect succeeds
    std::optional<std::pair<Level, std::string>> record;
    bool error_logged;
    std::function<void(DeviceRig&, FakePeripheral&)> check;
  };
  const auto working = [](DeviceRig& rig, FakePeripheral& light) {
    EXPECT_TRUE(rig.holder_connected());
    const auto before = rig.test().events->events().size();
    send_power(light, 1, 0, 3600, 40, 0);
    rig.test().events->wait_for_count(before + 1);
    EXPECT_EQ(rig.test().events->events().back().name, "device-power-changed");
  };
  const Case cases[] = {
      {"the snapshot's lock is broken",
       [](DeviceRig& rig, LightScript&) { poison(rig.state().shared->device); }, "device 锁",
       std::nullopt, false,
       [](DeviceRig& rig, FakePeripheral& light) {
         EXPECT_TRUE(rig.test().events->events().empty());
         EXPECT_FALSE(rig.holder_connected());
         EXPECT_EQ(rig.current_link(), nullptr);
         EXPECT_FALSE(rig.state().config.get()->remembered_device);
         EXPECT_TRUE(rig.wait_until([&] { return light.disconnect_calls() == 1; }));
       }},
      {"the configuration's lock is broken",
       [](DeviceRig& rig, LightScript&) { poison(rig.state().config); }, "", std::nullopt, false,
       [&](DeviceRig& rig, FakePeripheral& light) {
         EXPECT_FALSE(std::filesystem::exists(rig.test().home.data_home() / "config.json"));
         EXPECT_EQ(rig.connection_events().back()["connected"], true);
         working(rig, light);
       }},
      {"config.json cannot be written",
       [](DeviceRig& rig, LightScript&) {
         std::filesystem::create_directories(rig.test().home.data_home() / "config.json" / "x");
       },
       "", std::pair{Level::Warn, std::string("记住设备失败: Is a directory (os error 21)")}, false,
       [&](DeviceRig& rig, FakePeripheral& light) {
         EXPECT_EQ(rig.connection_events().back()["connected"], true);
         working(rig, light);
       }},
      {"the light rejects the first scene",
       [](DeviceRig&, LightScript& script) { script.reject[cmd::kSetScene] = 4; }, "",
       std::pair{Level::Warn, std::string("SET_SCENE 被设备拒绝: BUSY")}, false, working},
      {"the light does not answer the first scene",
       [](DeviceRig&, LightScript& script) { script.silent = {cmd::kSetScene}; }, "",
       std::pair{Level::Error, std::string("SCENE 下发失败: 传输错误: 应答超时")}, true, working},
      {"the light hangs up on the first scene",
       [](DeviceRig&, LightScript& script) { script.hang_up_on = {cmd::kSetScene}; }, "",
       std::pair{Level::Error, std::string("SCENE 下发失败: 传输错误: 传输通道关闭")}, true,
       [](DeviceRig& rig, FakePeripheral&) {
         // The loss the attach could not see is the event loop's first event.
         ASSERT_TRUE(rig.wait_for_reason("link_lost"));
         EXPECT_FALSE(rig.holder_connected());
         EXPECT_TRUE(rig.snapshot().reconnecting);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timings timings = scaled_timings();
    timings.transport_response = 30ms;
    timings.reconnect_second = 1s;  // the chain's attempts stay out of the picture
    DeviceRig rig(timings);
    LightScript script;
    c.arrange(rig, script);
    auto light = rig.add_light(kAddressA, "Brisolt-01", script);
    LogCapture capture;

    const auto outcome = rig.connect(kAddressA);

    EXPECT_EQ(failure_text(outcome), c.failure);
    if (c.record) {
      EXPECT_TRUE(has_record(capture, c.record->first, c.record->second));
    }
    EXPECT_EQ(!capture.messages(Level::Error).empty(), c.error_logged);
    c.check(rig, *light);
  }
}

// The bound that passes while the attach runs spares it: the light is attached and the connect
// succeeds. The test holds AppState.ble, so the attach waits in its install; a second connect of
// the same session, queued behind the first with the same bound, tells when the first one's bound
// has passed. The bound only has to cover the first connect's BLE work.
TEST(ConnectTest, BoundPassingDuringTheAttachSparesIt) {
  Timings timings = scaled_timings();
  timings.connect_bound = 1500ms;
  DeviceRig rig(timings);
  auto light = rig.add_light(kAddressB, "Brisolt-B");
  Gate gate;
  auto held = rig.start(hold_link_lock(rig.handle(), gate.wait()));
  ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));

  const std::uint64_t generation = rig.next_generation();
  auto connect = rig.start(rig.session().connect_device_internal(kAddressB, "", generation));
  ASSERT_TRUE(rig.wait_until([&] { return rig.connection_events().size() == 1; }));
  const auto queued = rig.run(rig.session().connect_device_internal(kAddressB, "", generation));
  ASSERT_EQ(failure_text(queued), "连接超时（20 秒）");
  gate.open();
  held.get();

  EXPECT_TRUE(connect.get());
  EXPECT_TRUE(rig.holder_connected());
  EXPECT_EQ(rig.current_link()->peripheral()->id(), kAddressB);
  const auto before = rig.test().events->events().size();
  send_power(*light, 1, 0, 3600, 40, 0);
  rig.test().events->wait_for_count(before + 1);
  EXPECT_EQ(rig.test().events->events().back().name, "device-power-changed");
}

// A connect made while an earlier one is inside its BLE work wins: the earlier one lets its new
// link go and fails as cancelled, and the page hears of one connected light only.
TEST(ConnectTest, NewerConnectSupersedesOneInProgress) {
  DeviceRig rig;
  Gate gate;
  auto first = rig.add_light(kAddressA, "Brisolt-A");
  first->connect_gate = gate.wait();
  auto second = rig.add_light(kAddressB, "Brisolt-B");

  auto older = rig.start(rig.session().connect_device(kAddressA));
  ASSERT_TRUE(rig.wait_until([&] { return first->connect_calls() == 1; }));
  auto newer = rig.start(rig.session().connect_device(kAddressB));
  ASSERT_TRUE(rig.wait_until([&] { return rig.state().connect_generation.load() == 2; }));
  gate.open();

  const auto older_outcome = older.get();
  ASSERT_FALSE(older_outcome);
  EXPECT_EQ(older_outcome.error(), device::DeviceError::cancelled());
  EXPECT_EQ(failure_text(older_outcome), "连接请求已取消");
  EXPECT_TRUE(newer.get());
  EXPECT_EQ(first->disconnect_calls(), 1);
  const auto events = rig.connection_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["address"], kAddressB);
  EXPECT_EQ(rig.snapshot().name, "Brisolt-B");
}

// The bound counts the wait for the lock; a connect cut off by it gives the lock up, so the
// next one still gets it. No WARN is written for a time-out.
TEST(ConnectTest, TimedOutConnectsLeaveTheLockFree) {
  Timings timings = scaled_timings();
  timings.connect_bound = 300ms;
  DeviceRig rig(timings);
  Gate never;
  auto held = rig.add_light(kAddressA);
  held->connect_gate = never.wait();
  auto waiting = rig.add_light(kAddressB);
  waiting->connect_gate = never.wait();
  rig.add_light("hci0/dev_aa_bb_cc_dd_ee_03");
  LogCapture capture;

  const std::uint64_t generation = rig.next_generation();
  auto first = rig.start(rig.session().connect_device_internal(kAddressA, "", generation));
  ASSERT_TRUE(rig.wait_until([&] { return held->connect_calls() == 1; }));
  auto second = rig.start(rig.session().connect_device_internal(kAddressB, "", generation));

  EXPECT_EQ(failure_text(first.get()), "连接超时（20 秒）");
  EXPECT_EQ(failure_text(second.get()), "连接超时（20 秒）");
  EXPECT_TRUE(
      rig.run(rig.session().connect_device_internal("hci0/dev_aa_bb_cc_dd_ee_03", "", generation)));
  const auto records = capture.records();
  EXPECT_TRUE(records_with(records, "BLE 连接请求失败").empty());
  EXPECT_EQ(rig.snapshot().address, "hci0/dev_aa_bb_cc_dd_ee_03");
}

// Connects waiting for the lock get it in the order they asked: each one is started once the
// one before it holds the lock or stands in line for it.
TEST(ConnectTest, WaitingConnectsRunInArrivalOrder) {
  DeviceRig rig;
  Gate gate;
  const std::vector<std::string> addresses = {kAddressA, kAddressB, "hci0/dev_aa_bb_cc_dd_ee_03",
                                              "hci0/dev_aa_bb_cc_dd_ee_04"};
  for (const auto& a : addresses) rig.add_light(a);
  rig.adapter->peripheral_list[0]->connect_gate = gate.wait();
  LogCapture capture;

  const std::uint64_t generation = rig.next_generation();
  std::vector<std::future<device::DeviceResult<void>>> connects;
  for (const auto& a : addresses) {
    connects.push_back(rig.start(rig.session().connect_device_internal(a, "", generation)));
    if (connects.size() == 1) {
      ASSERT_TRUE(rig.wait_until([&] { return rig.adapter->peripheral_list[0]->connect_calls(); }));
    } else {
      const std::size_t in_line = connects.size() - 1;
      ASSERT_TRUE(rig.wait_until([&] { return rig.state().connect_lock.waiting() == in_line; }));
    }
  }
  gate.open();
  for (auto& c : connects) EXPECT_TRUE(c.get());

  std::vector<std::string> order;
  const auto records = capture.records();
  for (const auto* r : records_with(records, "BLE 获取默认适配器")) {
    order.push_back(r->field("address").value_or(""));
  }
  EXPECT_EQ(order, addresses);
  // Each light replaced by the next one is let go.
  for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
    const auto& light = rig.adapter->peripheral_list[i];
    EXPECT_TRUE(rig.wait_until([&] { return light->disconnect_calls() == 1; })) << addresses[i];
  }
}

}  // namespace
}  // namespace halvex_lib::device_testing
