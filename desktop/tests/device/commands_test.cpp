// The device screen's commands through their table rows: scan, disconnect and forget.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/arguments.hpp"
#include "commands/command_bodies.hpp"
#include "commands/command_table.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "device_rig.hpp"
#include "support/poisoned_lock.hpp"

namespace halvex_lib::device_testing {
namespace {

using halvex_core::config::AppConfig;

// Runs a command by its table name, passing the arguments through JSON text and the row's own
// argument reading. A missing body or row, or arguments that don't parse, throw, so a returned
// error is the command's own. The body pointer belongs to the local bodies, which live until
// rig.run returns.
commands::CommandResult run_row(DeviceRig& rig, std::string_view name,
                                nlohmann::json args = nlohmann::json::object()) {
  const commands::CommandBodies bodies = commands::program_command_bodies(rig.session_ptr());
  const auto* body = bodies.async_body(name);
  if (body == nullptr) throw std::logic_error("no body");
  const commands::CommandRow* row = commands::find_command(name);
  if (row == nullptr) throw std::logic_error("no row");
  auto parsed = commands::read_arguments(*row, args.dump());
  if (!parsed) throw std::logic_error("bad arguments");
  return rig.run((*body)(rig.handle(), std::move(*parsed)));
}

TEST(DeviceCommandsTest, ScanListsEveryPeripheralThatReportsItself) {
  DeviceRig rig;
  rig.add_light(kAddressA, "Brisolt-01");
  rig.add_light("hci0/dev_11_22_33_44_55_66", "Phone\n");
  auto silent = rig.add_light("hci0/dev_77_88_99_aa_bb_cc");
  // Without properties the light is left out of the list, unlike the next one, which has
  // properties but no name and is listed with null.
  silent->properties_value.reset();
  rig.add_light("hci0/dev_de_ad_be_ef_00_01", std::nullopt);

  const auto listed = run_row(rig, "scan_devices");

  ASSERT_TRUE(listed) << listed.error().debug();
  EXPECT_EQ(
      listed->dump(),
      R"([{"name":"Brisolt-01","address":"hci0/dev_aa_bb_cc_dd_ee_01","rssi":-40,"recognized":true},)"
      R"({"name":"Phone\n","address":"hci0/dev_11_22_33_44_55_66","rssi":-40,"recognized":false},)"
      R"({"name":null,"address":"hci0/dev_de_ad_be_ef_00_01","rssi":-40,"recognized":false}])");
  // Scanning draws no generation and announces nothing, so it can't overtake a connect.
  EXPECT_EQ(rig.state().connect_generation.load(), 0u);
  EXPECT_TRUE(rig.test().events->events().empty());

  rig.central->adapter_list.clear();
  const auto failed = run_row(rig, "scan_devices");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json(), R"({"code":"INTERNAL","message":"无可用 BLE 适配器"})");
}

TEST(DeviceCommandsTest, ConnectRowAnswersNullOrTheFailureText) {
  DeviceRig rig;
  rig.add_light(kAddressA);
  // The address is given in upper case and still finds the light stored in lower case.
  const auto connected =
      run_row(rig, "connect_device", {{"address", "HCI0/DEV_AA_BB_CC_DD_EE_01"}});
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->is_null());
  const auto missing = run_row(rig, "connect_device", {{"address", kAddressB}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_json(),
            R"({"code":"INTERNAL","message":"未找到设备: hci0/dev_aa_bb_cc_dd_ee_02"})");
}

// A disconnect ends the session with or without a light: the generation moves on, nothing is
// held, the snapshot is empty and the page hears "manual_disconnect"; the light stays remembered.
TEST(DeviceCommandsTest, DisconnectEndsTheSession) {
  for (const bool with_light : {true, false}) {
    SCOPED_TRACE(with_light ? "a light attached" : "no light");
    DeviceRig rig;
    // The light is there in both rounds but connected only in the first, so the second expects no
    // disconnect call.
    auto light = rig.add_light(kAddressA);
    if (with_light) {
      ASSERT_TRUE(rig.connect(kAddressA));
    }
    // Read after connecting, since a connect draws a generation of its own.
    const auto generation = rig.state().connect_generation.load();

    const auto answer = run_row(rig, "disconnect_device");

    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dump(), R"({"ok":true})");
    EXPECT_EQ(rig.state().connect_generation.load(), generation + 1);
    EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
    EXPECT_FALSE(rig.holder_connected());
    EXPECT_EQ(rig.current_link(), nullptr);
    EXPECT_EQ(rig.test().events->payloads("device-connection-changed").back(), kManualDisconnect);
    EXPECT_EQ(rig.test().tray->updates().back(), "device:设备：未连接");
    EXPECT_EQ(light->disconnect_calls(), with_light ? 1 : 0);
    // Connecting is what stores the light, so nothing is remembered in the round without a
    // connection.
    EXPECT_EQ(rig.state().config.get()->remembered_device.has_value(), with_light);
    // Gives a late event time to arrive; the manual disconnect must still be the last word.
    rig.pause();
    EXPECT_EQ(rig.test().events->payloads("device-connection-changed").back(), kManualDisconnect);
  }
}

// A disconnect that the light refuses changes nothing: the light stays attached and working.
TEST(DeviceCommandsTest, RefusedDisconnectLeavesTheLightWorking) {
  for (const char* row : {"disconnect_device", "forget_device"}) {
    SCOPED_TRACE(row);
    DeviceRig rig;
    auto light = rig.add_light(kAddressA);
    ASSERT_TRUE(rig.connect(kAddressA));
    ASSERT_TRUE(commands::set_active_theme(rig.app(), "default"));
    light->disconnect_error = "org.bluez.Error.Failed: Not connected";
    // Taken after the theme is activated, so that only changes made by the refused command would
    // show.
    const auto generation = rig.state().connect_generation.load();
    const auto snapshot = rig.snapshot();
    const auto events = rig.test().events->events().size();

    const auto refused = run_row(rig, row);

    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().to_json(),
        R"({"code":"DEVICE_DISCONNECT_FAILED","message":"连接失败: 主动断开失败: org.bluez.Error.Failed: Not connected"})");
    EXPECT_EQ(rig.state().connect_generation.load(), generation);
    EXPECT_EQ(rig.snapshot(), snapshot);
    EXPECT_EQ(rig.test().events->events().size(), events);
    EXPECT_TRUE(rig.state().config.get()->remembered_device);
    EXPECT_NE(rig.current_link(), nullptr);

    const int scenes = scene_writes(*light);
    // One more scene write proves that commands still reach the light.
    const auto previewed = rig.run(commands::preview_scene(rig.handle(), "WORKING", std::nullopt));
    EXPECT_TRUE(previewed) << previewed.error().debug();
    EXPECT_EQ(scene_writes(*light), scenes + 1);
    // Tests the other direction: a report from the light must still become an event for the page.
    send_power(*light, 1, 0, 3500, 30, 0);
    rig.test().events->wait_for_count(events + 1);
    EXPECT_EQ(rig.test().events->events().back().name, "device-power-changed");
  }
}

// Forgetting announces the new configuration before the forgotten light; a save that fails
// still leaves the light disconnected, announced as a manual disconnect, and remembered.
TEST(DeviceCommandsTest, ForgetDropsTheRememberedLight) {
  struct Case {
    const char* name;
    bool save_fails;
  };
  for (const Case& c : {Case{"saved", false}, Case{"config.json cannot be written", true}}) {
    SCOPED_TRACE(c.name);
    DeviceRig rig;
    auto light = rig.add_light(kAddressA);
    ASSERT_TRUE(rig.connect(kAddressA));
    const auto config_path = rig.test().home.data_home() / "config.json";
    if (c.save_fails) {
      // A directory that isn't empty takes the place of config.json, so the save can't replace it.
      std::filesystem::remove(config_path);
      std::filesystem::create_directories(config_path / "blocked");
    }
    // Removes the events of connecting, so the counts of one and two below belong to forgetting
    // alone.
    rig.test().events->clear();

    const auto answer = run_row(rig, "forget_device");

    const auto events = rig.test().events->events();
    if (c.save_fails) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, commands::kInternal);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].payload_json, kManualDisconnect);
      EXPECT_TRUE(rig.state().config.get()->remembered_device);
    } else {
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->dump(), R"({"ok":true})");
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].name, "config-changed");
      EXPECT_EQ(nlohmann::json::parse(events[0].payload_json)["rememberedDevice"], nullptr);
      EXPECT_EQ(events[1].name, "device-connection-changed");
      EXPECT_EQ(events[1].payload_json, kForgotten);
      EXPECT_FALSE(rig.state().config.get()->remembered_device);
    }
    // Holds in both cases, because the light is disconnected before the configuration is saved.
    EXPECT_EQ(light->disconnect_calls(), 1);
    EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
  }
}

TEST(DeviceCommandsTest, ForgetWithABrokenConfigurationLockAnnouncesNothing) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA);
  ASSERT_TRUE(rig.connect(kAddressA));
  // Poisoned only after connecting, which needs the configuration to remember the light.
  halvex_core::test_support::poison(rig.state().config);
  rig.test().events->clear();

  const auto answer = run_row(rig, "forget_device");

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_json(), R"({"code":"INTERNAL","message":"config 锁"})");
  rig.pause();
  EXPECT_TRUE(rig.test().events->events().empty());
  // The command fails, yet the light has already been disconnected by then.
  EXPECT_EQ(light->disconnect_calls(), 1);
}

// A disconnect while a reconnect chain waits stops the chain: no attempt, no give-up. The chain
// starts its first pause in the loss's own section, and the disconnect needs that section's lock
// to move the generation on, so no gate can hold the pause: it is long beside the few steps from
// "link_lost" to the disconnect.
TEST(DeviceCommandsTest, DisconnectStopsTheReconnectChain) {
  Timings timings = scaled_timings();
  timings.reconnect_second = 100ms;
  DeviceRig rig(timings);
  auto light = rig.add_light(kAddressA);
  ASSERT_TRUE(rig.connect(kAddressA));
  // Keeps every later attempt failing, so an attempt by the chain would show as a second connect
  // call.
  light->fail_connects(100, "le-connection-abort-by-local");
  // Ending the notifications is what the session takes for a lost link, and it starts the chain.
  light->end_notifications();
  ASSERT_TRUE(rig.wait_for_reason("link_lost"));

  ASSERT_TRUE(run_row(rig, "disconnect_device"));
  // The chain's first pause is 5 of its seconds; at 100 ms each that is 500 ms, well inside this
  // wait.
  rig.pause(1s);  // past the chain's first pause: nothing more happens

  // The single call is the connect at the start of the test, so the chain made no attempt.
  EXPECT_EQ(light->connect_calls(), 1);
  EXPECT_EQ(rig.test().events->payloads("device-connection-changed").back(), kManualDisconnect);
  EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
}

}  // namespace
}  // namespace halvex_lib::device_testing
