// The BLE link end to end: the production BlueZ code on a private bus, against simulated lights.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <thread>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "ble/ble_io.hpp"
#include "ble/discovery.hpp"
#include "protocol/scene.hpp"
#include "support/light_sim_fixture.hpp"
#include "support/test_runtime.hpp"
#include "transport/transport.hpp"

namespace halvex_core::ble {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::Bytes;
using test_support::LightSim;
using test_support::SimLightSettings;
using test_support::SimResponse;

constexpr const char* kLight = "AA:BB:CC:DD:EE:01";
constexpr const char* kOther = "AA:BB:CC:DD:EE:02";

using Runtime = test_support::ThreadedRuntime;

asio::awaitable<Result<BleIo::Connected, BleError>> connect_light(std::string address,
                                                                  BleTimings timings) {
  auto adapter = co_await default_adapter();
  if (!adapter) co_return std::unexpected(adapter.error());
  auto located = co_await connect_to_address(*adapter, std::move(address));
  if (!located) co_return std::unexpected(located.error());
  co_return co_await BleIo::connect(*adapter, located->peripheral, timings);
}

asio::awaitable<Result<std::vector<BleDeviceInfo>, BleError>> scan_lights() {
  auto adapter = co_await default_adapter();
  if (!adapter) co_return std::unexpected(adapter.error());
  co_return co_await scan(*adapter, 200ms);
}

protocol::OutputScene large_scene() {
  protocol::OutputScene scene;
  scene.transition_ms = 300;
  scene.leds[0].curve = 2;
  scene.leds[0].high = protocol::Rgb{250, 128, 0};
  scene.leds[0].brightness = 200;
  scene.leds[0].period_ms = 1200;
  for (int i = 0; i < 16; ++i) {
    scene.buzzer.segments.push_back({static_cast<std::uint16_t>(400 + 10 * i), 50, 30});
  }
  return scene;
}

class BleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = LightSim::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    sim = std::move(*started);
    runtime.emplace();
  }

  // The code under test, with its bus connections, goes before the bus does.
  void TearDown() override {
    runtime.reset();
    sim.reset();
  }

  Result<BleIo::Connected, BleError> connect(const std::string& address, BleTimings timings = {}) {
    return runtime->run(connect_light(LightSim::identifier(address), timings));
  }

  Result<BleEvent, async::QueueEnd> next_event(EventQueue::Receiver& events) {
    return runtime->run(events.receive_until(transport::Clock::now() + 10s));
  }

  std::unique_ptr<LightSim> sim;
  std::optional<Runtime> runtime;
};

TEST_F(BleEndToEnd, ScanFindsRecognisedAndOtherLights) {
  sim->add_light(kLight, {.name = "Brisolt-01", .rssi = -48});
  sim->add_light(kOther, {.name = "Kitchen speaker", .rssi = -71});
  sim->add_light("AA:BB:CC:DD:EE:03");
  sim->add_light("AA:BB:CC:DD:EE:04", {.name = "Brisolt-\r\n\x1b[31mspoof", .rssi = -90});

  auto found = runtime->run(scan_lights());

  ASSERT_TRUE(found.has_value()) << found.error().display();
  const std::vector<BleDeviceInfo> expected = {
      {"Brisolt-01", "hci0/dev_aa_bb_cc_dd_ee_01", -48, true},
      {"Kitchen speaker", "hci0/dev_aa_bb_cc_dd_ee_02", -71, false},
      {std::nullopt, "hci0/dev_aa_bb_cc_dd_ee_03", std::nullopt, false},
      {"Brisolt-\r\n\x1b[31mspoof", "hci0/dev_aa_bb_cc_dd_ee_04", -90, true},
  };
  EXPECT_EQ(*found, expected);
}

TEST(BleWithoutBluez, ReportsNoAdapterAndAnUnreachableService) {
  {
    auto started = LightSim::start({.with_adapter = false});
    ASSERT_TRUE(started.has_value()) << started.error();
    std::optional<Runtime> runtime(std::in_place);
    auto found = runtime->run(scan_lights());
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().display(), "无可用 BLE 适配器");
  }
  const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/halvex-no-bus", 1);
  {
    Runtime runtime;
    auto found = runtime.run(scan_lights());
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(found.error().display().starts_with("扫描失败: ")) << found.error().display();
  }
  if (saved) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

TEST_F(BleEndToEnd, HandshakeFillsTheInfoFromRequestsOneToThree) {
  sim->add_light(kLight, {.name = "Brisolt-01",
                          .firmware = std::array<std::uint8_t, 3>{2, 5, 9},
                          .hardware_variant = 3,
                          .capabilities = 0x00000030,
                          .battery_mv = 3711,
                          .battery_percent = 64});

  auto connected = connect(kLight);

  ASSERT_TRUE(connected.has_value()) << connected.error().display();
  const auto& info = connected->handshake;
  EXPECT_EQ(info.device_info.fw_major, 2);
  EXPECT_EQ(info.device_info.fw_minor, 5);
  EXPECT_EQ(info.device_info.fw_patch, 9);
  EXPECT_EQ(info.device_info.hardware_variant, 3);
  EXPECT_EQ(info.capabilities.capability_bits, 0x30u);
  ASSERT_TRUE(info.power_status.has_value());
  EXPECT_EQ(info.power_status->battery_mv, 3711);
  EXPECT_EQ(info.power_status->battery_percent, 64);

  const std::vector<test_support::SimFrame> requests = {
      {1, 0x02, {}}, {2, 0x04, {}}, {3, 0x50, {}}};
  EXPECT_EQ(sim->received(kLight), requests);
  for (const auto& w : sim->writes(kLight)) {
    EXPECT_EQ(w.bytes.size(), 9u);
    EXPECT_EQ(w.type, "request");
  }
}

TEST_F(BleEndToEnd, SetSceneThroughTheTransportReachesTheLightIntact) {
  sim->add_light(kLight, {.name = "Brisolt-01"});
  auto connected = connect(kLight);
  ASSERT_TRUE(connected.has_value()) << connected.error().display();
  sim->clear_records(kLight);
  const auto scene = large_scene();
  {
    transport::Transport transport(runtime->executor(), connected->io);
    auto reply = runtime->run(transport.set_scene(scene));
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->cmd, 0xA0);
    auto answer = protocol::parse_set_scene_response(reply->payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->result.is_ok());
  }

  const auto received = sim->received(kLight);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].cmd, 0x20);
  EXPECT_EQ(received[0].seq, 1);
  EXPECT_EQ(received[0].payload, scene.encode_data());
  std::vector<std::size_t> pieces;
  for (const auto& w : sim->writes(kLight)) {
    pieces.push_back(w.bytes.size());
    EXPECT_EQ(w.type, "request");
  }
  EXPECT_EQ(pieces, (std::vector<std::size_t>{20, 20, 20, 20, 20, 20, 20, 8}));
}

TEST_F(BleEndToEnd, TransportRidesOutTheLightsMisbehaviour) {
  sim->add_light(kLight, {.name = "Brisolt-01"});
  auto connected = connect(kLight);
  ASSERT_TRUE(connected.has_value()) << connected.error().display();
  transport::Transport transport(runtime->executor(), connected->io);

  struct Case {
    const char* name;
    SimResponse response;
    std::size_t frames_sent;
    std::string result;
  } cases[] = {
      {"corrupted answer once", {.mode = SimResponse::Mode::Corrupt, .count = 1}, 2, "OK"},
      {"no answer once", {.mode = SimResponse::Mode::Silent, .count = 1}, 2, "OK"},
      {"late answer", {.mode = SimResponse::Mode::Late, .delay_ms = 100, .count = 1}, 1, "OK"},
      {"rejected", {.mode = SimResponse::Mode::Reject, .result = 4, .count = 1}, 1, "BUSY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clear_records(kLight);
    sim->set_response(kLight, 0x20, c.response);
    // Garbage before the exchange must not get in its way.
    sim->send_raw(kLight, Bytes{0x00, 0x13, 0x55, 0xAA, 0x05, 1, 2, 3, 4, 5, 6, 7, 0x55});
    auto reply = runtime->run(transport.set_scene(large_scene()));
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    auto answer = protocol::parse_set_scene_response(reply->payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result.display(), c.result);
    const auto received = sim->received(kLight);
    ASSERT_EQ(received.size(), c.frames_sent);
    for (const auto& f : received) EXPECT_EQ(f, received.front());
  }
}

TEST_F(BleEndToEnd, DeviceEventsArriveAsBleEventsWhateverTheNotificationSplit) {
  sim->add_light(kLight, {.name = "Brisolt-01"});
  auto connected = connect(kLight);
  ASSERT_TRUE(connected.has_value()) << connected.error().display();
  auto events = connected->io->take_events();
  ASSERT_TRUE(events.has_value());

  sim->send_event(kLight, 0xE2, {1, 0x00, 0x02, 0x0E, 0x10, 55, 2});
  sim->send_raw(kLight, Bytes{0x01, 0x02, 0x55, 0xAA, 0x05, 0x00, 0x00, 0xE3, 0x00, 0x00, 0x13});
  sim->configure(kLight, {.notify_chunk = 3});
  sim->send_event(kLight, 0xE3, {3, 0x01, 0x2C});
  sim->send_event(kLight, 0xE0, {4, 0, 0});  // too short: no event
  sim->send_event(kLight, 0xEF, {4, 9, 0x12, 0x34});

  const std::vector<BleEvent> expected = {
      BleEvent{BleEvent::PowerStatus{.power_source = 1,
                                     .power_flags = 2,
                                     .battery_mv = 3600,
                                     .battery_percent = 55,
                                     .charge_state = 2}},
      BleEvent{BleEvent::Button{.event = 3, .duration_ms = 300}},
      BleEvent{BleEvent::Fault{.source = 4, .code = 9, .context = 0x1234}},
  };
  for (const auto& want : expected) {
    auto got = next_event(*events);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
  }
}

TEST_F(BleEndToEnd, LostLinkIsReportedAndLeavesOtherLightsAlone) {
  sim->add_light(kLight, {.name = "Brisolt-01"});
  sim->add_light(kOther, {.name = "Brisolt-02"});
  struct Case {
    const char* name;
    bool requested;
  } cases[] = {{"out of range", false}, {"requested disconnect", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lost = connect(kLight);
    ASSERT_TRUE(lost.has_value()) << lost.error().display();
    auto kept = connect(kOther);
    ASSERT_TRUE(kept.has_value()) << kept.error().display();
    auto lost_events = lost->io->take_events();
    auto kept_events = kept->io->take_events();

    if (c.requested) {
      ASSERT_TRUE(runtime->run(lost->io->disconnect()).has_value());
    } else {
      sim->drop_link(kLight);
    }
    auto event = next_event(*lost_events);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(*event, BleEvent{BleEvent::Disconnected{}});
    EXPECT_EQ(runtime->run(lost->io->next_frame(transport::Clock::now() + 10s)).status,
              transport::NextFrame::Status::Ended);

    // The other light's link still answers, and heard nothing of the loss.
    transport::Transport transport(runtime->executor(), kept->io);
    auto reply = runtime->run(transport.reset_outputs());
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->cmd, 0x85);
    EXPECT_FALSE(kept_events->try_receive().has_value());

    ASSERT_TRUE(runtime->run(kept->io->disconnect()).has_value());
    ASSERT_TRUE(
        sim->wait_for(kOther, [](const test_support::SimStats& s) { return !s.connected; }));
    ASSERT_TRUE(
        sim->wait_for(kLight, [](const test_support::SimStats& s) { return !s.connected; }));
  }
}

TEST_F(BleEndToEnd, FailedHandshakeDisconnectsTheLight) {
  sim->add_light(kLight, {.name = "Brisolt-01", .send_ready = false});

  auto connected = connect(kLight, BleTimings{300ms, 2s});

  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error().display(), "连接失败: 等待 DEVICE_READY 超时");
  EXPECT_TRUE(sim->wait_for(kLight, [](const test_support::SimStats& s) {
    return s.disconnect_calls == 1 && !s.connected;
  }));
}

TEST(LightSimFixture, LeavesNoProcessBehind) {
  pid_t daemon = -1;
  pid_t simulator = -1;
  {
    auto started = LightSim::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    daemon = (*started)->daemon_pid();
    simulator = (*started)->simulator_pid();
    EXPECT_EQ(::kill(daemon, 0), 0);
    EXPECT_EQ(::kill(simulator, 0), 0);
    EXPECT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), (*started)->bus_address().c_str());
  }
  for (pid_t pid : {daemon, simulator}) {
    SCOPED_TRACE(pid);
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

}  // namespace
}  // namespace halvex_core::ble
