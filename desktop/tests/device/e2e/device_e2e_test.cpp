// The device session through the production BLE code to simulated lights on a private bus:
// scan, connect, the light's events, a lost link that comes back, disconnect and forget; and the
// light the page connects staying connected when the light it replaces drops meanwhile.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "ble/bluez_central.hpp"
#include "commands/device_commands.hpp"
#include "commands/theme_activation.hpp"
#include "protocol/frame.hpp"
#include "support/light_sim_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::commands {
namespace {

namespace asio = boost::asio;
namespace cmd = halvex_core::protocol::cmd;
using namespace std::chrono_literals;
using halvex_core::test_support::LightSim;

constexpr const char* kLight = "AA:BB:CC:DD:EE:01";
constexpr const char* kPhone = "AA:BB:CC:DD:EE:02";
constexpr const char* kOtherLight = "AA:BB:CC:DD:EE:03";

// Blocks the calling test thread until the coroutine has finished on the application's own
// runtime. An exception thrown inside the task comes out of the future's get() here. Running past
// 60 seconds throws and so fails the test, but does not cancel the task.
template <typename T>
T run(test_support::TestApp& app, asio::awaitable<T> task) {
  auto done = asio::co_spawn(app.runtime->executor(), std::move(task), asio::use_future);
  if (done.wait_for(60s) != std::future_status::ready) {
    throw std::runtime_error("task did not finish in time");
  }
  return done.get();
}

// Polls every 5 ms for changes made on the runtime's threads. The 30 s limit only bounds a failing
// run; callers must check the result, since running out of time returns false and does not throw.
template <typename F>
bool wait_until(F done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Counts over all the connection events recorded since the application started, so expected
// numbers add up through a test. Despite its name it matches any field, "connected" as well as
// "reason". The contains check comes first because some events carry no "reason", and reading an
// absent key of a const object is not allowed.
int count_reason(test_support::TestApp& app, const std::string& key, const nlohmann::json& value) {
  int n = 0;
  for (const auto& p : app.events->payloads("device-connection-changed")) {
    const auto event = nlohmann::json::parse(p);
    if (event.contains(key) && event[key] == value) ++n;
  }
  return n;
}

// Takes the connect lock and lets it go: it serves in arrival order, so every connect that asked
// for it earlier is over.
asio::awaitable<void> pass_connect_lock(std::shared_ptr<AppHandle> app) {
  auto held = co_await app->state().connect_lock.lock();
}

int frames_of(LightSim& sim, std::uint8_t command) {
  int n = 0;
  for (const auto& frame : sim.received(kLight)) n += frame.cmd == command ? 1 : 0;
  return n;
}

TEST(DeviceEndToEnd, ScanConnectEventsLossReconnectDisconnectForget) {
  auto started = LightSim::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  std::unique_ptr<LightSim> sim = std::move(*started);
  sim->add_light(kLight, {.name = "Brisolt-01", .rssi = -50});
  sim->add_light(kPhone, {.name = "Phone", .rssi = -70});
  {
    // The application (its runtime and its bus connections) goes before the bus does.
    test_support::TestAppOptions options;
    options.runtime = {4, 2};
    options.timings.connect_scan = 50ms;
    options.timings.scan_window = 50ms;
    // The chain's pauses are multiples of this unit: 5, 10, 15, 20 and 25 units become 100, 200,
    // 300, 400 and 500 ms.
    options.timings.reconnect_second = 20ms;
    options.central_opener = [] { return halvex_core::ble::bluez::open_central(); };
    test_support::TestApp app(options);
    ASSERT_TRUE(set_active_theme(*app.handle, "default"));
    // The scan, the snapshot and the events report the normalized form. Connecting is tried with
    // both forms: the raw identifier first, and this one near the end.
    const std::string address = halvex_core::ble::normalize_address(LightSim::identifier(kLight));

    const auto found =
        run(app, scan_devices(app.handle->central_opener(), app.handle->timings().scan_window));
    ASSERT_TRUE(found) << found.error().debug();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].address, address);
    EXPECT_TRUE((*found)[0].recognized);
    EXPECT_EQ((*found)[1].name, "Phone");
    EXPECT_FALSE((*found)[1].recognized);

    // Drops what the light has recorded so far, so that the scene frame counted below belongs to
    // this connect.
    sim->clear_records(kLight);
    const auto connected = run(app, connect_device(app.device, LightSim::identifier(kLight)));
    ASSERT_TRUE(connected) << connected.error().debug();
    auto snapshot = app.handle->state().shared->device.get().value();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.address, address);
    EXPECT_EQ(snapshot.name, "Brisolt-01");
    EXPECT_EQ(snapshot.battery_mv, 3900);
    EXPECT_EQ(frames_of(*sim, cmd::kSetScene), 1);
    EXPECT_EQ(count_reason(app, "connected", true), 1);

    // The baseline is taken before sending; read afterwards, it could already include the new
    // events and the wait would never be met.
    const auto events = app.events->events().size();
    // Multi-byte values are big-endian: source 1, flags 0x0000, then 0x0E10 = 3600 mV, 60 percent,
    // charge state 1. The capabilityBits in the expected event are not among these bytes; they
    // come from the snapshot filled at connect.
    sim->send_event(kLight, cmd::kPowerStatusChanged, {1, 0, 0, 0x0E, 0x10, 60, 1});
    // Source 2, code 5, then the two-byte context 0x0009 = 9.
    sim->send_event(kLight, cmd::kFaultEvent, {2, 5, 0, 9});
    app.events->wait_for_count(events + 2);
    EXPECT_EQ(
        app.events->payloads("device-power-changed").back(),
        R"({"capabilityBits":16,"batteryMv":3600,"batteryPercent":60,"powerSource":1,"chargeState":1,"powerFlags":0})");
    EXPECT_EQ(app.events->payloads("device-fault").back(), R"({"source":2,"code":5,"context":9})");

    // Out of range for the first attempts (the loss and the attempt's two records), then back.
    halvex_core::test_support::LogCapture capture;
    // Must come before the drop, or the first attempt could find the light and no failure would be
    // seen.
    sim->configure(kLight, {.in_range = false});
    sim->drop_link(kLight);
    ASSERT_TRUE(wait_until([&] { return count_reason(app, "reason", "link_lost") == 1; }));
    // The capture began after the connect, so the third warning shows that one whole attempt has
    // failed. Four attempts are then left, with pauses of 200 to 500 ms, which gives the light
    // time to return before the chain gives up.
    ASSERT_TRUE(capture.wait_for_count(halvex_core::logging::Level::Warn, 3, 30s));
    sim->configure(kLight, {.in_range = true});
    ASSERT_TRUE(capture.wait_until(
        [](const auto& records) {
          for (const auto& r : records) {
            if (r.message == "设备 Brisolt-01 重连成功") return true;
          }
          return false;
        },
        30s));
    // One from the first connect and one from the reconnect.
    EXPECT_EQ(count_reason(app, "connected", true), 2);
    EXPECT_EQ(count_reason(app, "reason", "reconnect_failed"), 0);
    EXPECT_TRUE(app.handle->state().shared->device.get()->connected);

    // A refused disconnect must leave the session as it was: the caller gets the bus error wrapped
    // in the session's own text, and the snapshot still says connected.
    sim->configure(kLight, {.disconnect_error = "Operation already in progress"});
    const auto refused = run(app, disconnect_device(app.device));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kDeviceDisconnectFailed);
    EXPECT_EQ(refused.error().message,
              "连接失败: 主动断开失败: org.bluez.Error.Failed: Operation already in progress");
    EXPECT_TRUE(app.handle->state().shared->device.get()->connected);

    sim->configure(kLight, {.disconnect_error = ""});
    ASSERT_TRUE(run(app, disconnect_device(app.device)));
    EXPECT_EQ(count_reason(app, "reason", "manual_disconnect"), 1);
    // A manual disconnect resets the whole snapshot, address and name included, whereas giving up
    // on a lost light keeps its identity.
    EXPECT_EQ(app.handle->state().shared->device.get().value(),
              halvex_core::state::DeviceSnapshot{});
    EXPECT_TRUE(wait_until([&] { return !sim->stats(kLight).connected; }));

    ASSERT_TRUE(run(app, connect_device(app.device, address)));
    ASSERT_TRUE(run(app, forget_device(app.device)));
    const auto names = app.events->events();
    // Guards the index below: with fewer than two events the unsigned subtraction would wrap
    // around.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2].name, "config-changed");
    EXPECT_EQ(count_reason(app, "reason", "forgotten"), 1);
    EXPECT_FALSE(app.handle->state().config.get()->remembered_device);
  }
}

// The order of the race is fixed through the connect lock's queue, not through sleeps. The page's
// connect is the first waiter and the old light's reconnect the second, so the reconnect gets its
// turn only after the new light is attached, and must then give up without touching the old one.
TEST(DeviceEndToEnd, LightDroppingWhileAnotherConnectsLeavesTheNewOne) {
  auto started = LightSim::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  std::unique_ptr<LightSim> sim = std::move(*started);
  sim->add_light(kLight, {.name = "Brisolt-01", .rssi = -50});
  sim->add_light(kOtherLight, {.name = "Brisolt-02", .rssi = -60});
  {
    test_support::TestAppOptions options;
    options.runtime = {4, 2};
    options.timings.connect_scan = 50ms;
    options.timings.reconnect_second = 20ms;
    options.central_opener = [] { return halvex_core::ble::bluez::open_central(); };
    test_support::TestApp app(options);
    const std::string old_address =
        halvex_core::ble::normalize_address(LightSim::identifier(kLight));
    const std::string new_address =
        halvex_core::ble::normalize_address(LightSim::identifier(kOtherLight));
    ASSERT_TRUE(run(app, connect_device(app.device, old_address)));
    auto& connect_lock = app.handle->state().connect_lock;

    // The test holds the connect lock: the page's connect waits for it, and the old light's first
    // attempt, once it has passed its own checks, waits behind the page's connect.
    auto held = connect_lock.try_lock();
    // Succeeds only while nobody holds the lock, so the first connect must have released it by
    // now.
    ASSERT_TRUE(held);
    // Spawned and not passed to run(), which would block this thread while it holds the very lock
    // the connect needs.
    auto page = asio::co_spawn(app.runtime->executor(), connect_device(app.device, new_address),
                               asio::use_future);
    // The drop has to wait for this; otherwise the reconnect could queue ahead of the page's
    // connect.
    ASSERT_TRUE(wait_until([&] { return connect_lock.waiting() == 1; }));
    // The old light stays in range, so its reconnect could succeed if it were not superseded.
    sim->drop_link(kLight);
    ASSERT_TRUE(wait_until([&] { return count_reason(app, "reason", "link_lost") == 1; }));
    ASSERT_TRUE(wait_until([&] { return connect_lock.waiting() == 2; }));
    held.reset();
    ASSERT_EQ(page.wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(page.get());
    // Queues behind the old light's attempt. Without it the checks below could run before that
    // attempt had its chance to do harm.
    run(app, pass_connect_lock(app.handle));

    const auto snapshot = app.handle->state().shared->device.get().value();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.address, new_address);
    EXPECT_EQ(app.handle->state().config.get()->remembered_device->address, new_address);
    // Compared as parsed JSON, so key order does not matter. Being the last event, it also shows
    // that the old light's chain announced nothing after the new connection.
    EXPECT_EQ(nlohmann::json::parse(app.events->payloads("device-connection-changed").back()),
              nlohmann::json::parse(R"({"connected":true,"reconnecting":false,"address":")" +
                                    new_address + R"(","name":"Brisolt-02"})"));
    // Only the connect at the start of the test: the superseded attempt never reached the old
    // light.
    EXPECT_EQ(sim->stats(kLight).connects, 1u);
    EXPECT_TRUE(sim->stats(kOtherLight).connected);
  }
}

}  // namespace
}  // namespace halvex_lib::commands
