#include "ble/ble_io.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <numeric>
#include <random>
#include <thread>

#include "base/result.hpp"
#include "support/fake_central.hpp"
#include "support/log_capture.hpp"

namespace halvex_core::ble {
namespace {

using halvex_test::FakeAdapter;
using halvex_test::FakePeripheral;
using halvex_test::LightScript;
using halvex_test::Runtime;
using protocol::Bytes;
using protocol::Frame;
using namespace std::chrono_literals;

constexpr const char* kId = "hci0/dev_AA_BB_CC_DD_EE_01";
constexpr BleTimings kPatient{5s, 5s};

Bytes frame_of(std::uint8_t cmd, std::uint16_t seq, const Bytes& payload) {
  return protocol::build_frame(cmd, seq, payload).value();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class BleIoTest : public ::testing::Test {
 protected:
  BleIoTest() { adapter->peripheral_list.push_back(peripheral); }

  Result<BleIo::Connected, BleError> connect(LightScript script, BleTimings timings = kPatient) {
    halvex_test::play_light(*peripheral, std::move(script));
    return runtime.run(BleIo::connect(adapter, peripheral, timings));
  }

  std::shared_ptr<BleIo> connected(LightScript script = {}) {
    auto c = connect(std::move(script));
    if (!c) {
      ADD_FAILURE() << c.error().display();
      return nullptr;
    }
    return c->io;
  }

  transport::NextFrame next_frame(BleIo& io, std::chrono::milliseconds within = 5s) {
    return runtime.run(io.next_frame(transport::Clock::now() + within));
  }

  Result<BleEvent, async::QueueEnd> next_event(EventQueue::Receiver& events,
                                               std::chrono::milliseconds within = 5s) {
    return runtime.run(events.receive_until(transport::Clock::now() + within));
  }

  void notify(const Bytes& bytes) {
    (void)peripheral->notify(halvex_test::notify_characteristic().uuid, bytes);
  }

  Runtime runtime;
  std::shared_ptr<FakeAdapter> adapter = std::make_shared<FakeAdapter>();
  std::shared_ptr<FakePeripheral> peripheral = std::make_shared<FakePeripheral>(kId);
};

TEST_F(BleIoTest, HandshakeNumbersItsRequestsOneToThreeAndFillsTheInfo) {
  test_support::LogCapture capture;
  auto c = connect(LightScript{.capabilities = 0x00000010});
  ASSERT_TRUE(c.has_value()) << c.error().display();

  EXPECT_EQ(c->handshake.device_info.fw_major, 1);
  EXPECT_EQ(c->handshake.device_info.fw_minor, 2);
  EXPECT_EQ(c->handshake.device_info.fw_patch, 3);
  EXPECT_EQ(c->handshake.device_info.hardware_variant, 7);
  EXPECT_EQ(c->handshake.capabilities.capability_bits, 0x10u);
  ASSERT_TRUE(c->handshake.power_status.has_value());
  EXPECT_EQ(c->handshake.power_status->battery_mv, 0x0F3C);
  EXPECT_EQ(c->handshake.power_status->battery_percent, 77);

  // Three requests, each one 9-byte write with response to the write characteristic.
  const auto writes = peripheral->writes();
  ASSERT_EQ(writes.size(), 3u);
  const std::uint8_t commands[] = {0x02, 0x04, 0x50};
  for (std::size_t i = 0; i < writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].uuid, halvex_test::write_characteristic().uuid);
    EXPECT_EQ(writes[i].type, WriteType::WithResponse);
    EXPECT_EQ(writes[i].bytes, frame_of(commands[i], static_cast<std::uint16_t>(i + 1), {}));
  }

  std::vector<std::string> steps;
  for (const auto& r : capture.records()) {
    if (r.target == "halvex_core::ble" && r.level == logging::Level::Info)
      steps.push_back(r.message);
  }
  const std::vector<std::string> expected = {"BLE peripheral.connect 开始",
                                             "BLE peripheral.connect 完成",
                                             "BLE discover_services 开始",
                                             "BLE discover_services 完成",
                                             "BLE 已发现特征",
                                             "BLE subscribe TX 开始",
                                             "BLE subscribe TX 完成",
                                             "BLE notifications stream 获取开始",
                                             "BLE notifications stream 获取完成",
                                             "BLE 握手：等待 DEVICE_READY",
                                             "BLE 握手：收到 DEVICE_READY",
                                             "BLE 握手：GET_DEVICE_INFO",
                                             "BLE 握手：GET_CAPABILITIES"};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(peripheral->disconnect_calls(), 0);
}

TEST_F(BleIoTest, PowerStatusIsAskedOnlyWhenTheCapabilityBitsOfferIt) {
  struct Case {
    const char* name;
    std::uint32_t capabilities;
    std::optional<std::uint8_t> power_rejection;
    std::size_t requests;
    bool has_power;
    std::vector<std::string> warnings;
  } cases[] = {
      {"bit 0x10", 0x00000010, std::nullopt, 3, true, {}},
      {"bit 0x80", 0x00000080, std::nullopt, 3, true, {}},
      {"bit 0x100", 0x00000100, std::nullopt, 2, false, {}},
      {"no bits", 0, std::nullopt, 2, false, {}},
      {"rejected as busy", 0x10, 4, 3, false, {"GET_POWER_STATUS 被拒绝: BUSY，按无电源处理"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral = std::make_shared<FakePeripheral>(kId);
    test_support::LogCapture capture;
    LightScript script{.capabilities = c.capabilities};
    if (c.power_rejection) script.reject[0x50] = *c.power_rejection;
    auto got = connect(script);
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(peripheral->writes().size(), c.requests);
    EXPECT_EQ(got->handshake.power_status.has_value(), c.has_power);
    EXPECT_EQ(capture.messages(logging::Level::Warn), c.warnings);
  }
}

TEST_F(BleIoTest, HandshakeFailuresFailTheConnectAndDisconnectTheLight) {
  const Bytes short_caps = Bytes(21, 0);
  const Bytes short_power = Bytes(7, 0);
  struct Case {
    const char* name;
    LightScript script;
    BleTimings timings;
    std::function<void(FakePeripheral&, FakeAdapter&)> setup;
    std::string error;
  } cases[] = {
      {"no DEVICE_READY",
       {.send_ready = false},
       {150ms, 5s},
       nullptr,
       "连接失败: 等待 DEVICE_READY 超时"},
      {"DEVICE_READY too short",
       {.ready_payload = {0x04, 1, 2, 3, 4}},
       {150ms, 5s},
       nullptr,
       "连接失败: 等待 DEVICE_READY 超时"},
      {"other protocol version",
       {.ready_payload = {0x05, 0, 0, 0, 0, 0}},
       kPatient,
       nullptr,
       "连接失败: 协议版本不兼容: 0x05"},
      {"stream ends before DEVICE_READY",
       {.send_ready = false},
       kPatient,
       [](FakePeripheral& p, FakeAdapter&) {
         p.on_subscribe = [](FakePeripheral& self) { self.end_notifications(); };
       },
       "连接失败: 等待 DEVICE_READY 期间设备断开"},
      {"adapter reports the light gone before DEVICE_READY",
       {.send_ready = false},
       kPatient,
       [](FakePeripheral&, FakeAdapter& a) {
         a.on_listen = [](FakeAdapter& self) {
           self.emit({AdapterEvent::Kind::DeviceDisconnected, kId});
         };
       },
       "连接失败: 等待 DEVICE_READY 期间设备断开"},
      {"device info never answered",
       {.silent = {0x02}},
       {5s, 150ms},
       nullptr,
       "连接失败: 命令 0x02 应答超时"},
      {"capabilities never answered",
       {.silent = {0x04}},
       {5s, 500ms},
       nullptr,
       "连接失败: 命令 0x04 应答超时"},
      {"power status never answered",
       {.silent = {0x50}},
       {5s, 500ms},
       nullptr,
       "连接失败: 命令 0x50 应答超时"},
      {"device info rejected",
       {.reject = {{0x02, 4}}},
       kPatient,
       nullptr,
       "连接失败: GET_DEVICE_INFO 被拒绝: BUSY"},
      {"capabilities rejected",
       {.reject = {{0x04, 200}}},
       kPatient,
       nullptr,
       "连接失败: GET_CAPABILITIES 被拒绝: UNKNOWN(0xC8)"},
      {"device info unparsable",
       {.payloads = {{0x02, Bytes(15, 0)}}},
       kPatient,
       nullptr,
       "连接失败: GET_DEVICE_INFO 应答解析失败"},
      {"capabilities unparsable",
       {.payloads = {{0x04, short_caps}}},
       kPatient,
       nullptr,
       "连接失败: GET_CAPABILITIES 应答解析失败"},
      {"power status unparsable",
       {.payloads = {{0x50, short_power}}},
       kPatient,
       nullptr,
       "连接失败: GET_POWER_STATUS 应答解析失败"},
      {"request write fails",
       {},
       kPatient,
       [](FakePeripheral& p, FakeAdapter&) {
         p.write_error = "org.bluez.Error.Failed: Operation failed";
         p.fail_write_at = 2;
       },
       "写入失败: org.bluez.Error.Failed: Operation failed"},
      {"notifications end during the requests",
       {.hang_up_on = {0x04}},
       kPatient,
       nullptr,
       "通知流已关闭"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral = std::make_shared<FakePeripheral>(kId);
    adapter = std::make_shared<FakeAdapter>();
    halvex_test::play_light(*peripheral, c.script);
    if (c.setup) c.setup(*peripheral, *adapter);
    auto got = runtime.run(BleIo::connect(adapter, peripheral, c.timings));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(peripheral->disconnect_calls(), 1);
  }
}

TEST_F(BleIoTest, SetupFailuresAfterTheRadioLinkCameUpDisconnectTheLight) {
  struct Case {
    const char* name;
    std::function<void(FakePeripheral&)> setup;
    std::string error;
    int disconnects;
  } cases[] = {
      {"connect fails",
       [](FakePeripheral& p) {
         p.connect_error = "org.bluez.Error.Failed: le-connection-abort-by-local";
       },
       "连接失败: org.bluez.Error.Failed: le-connection-abort-by-local", 0},
      {"discovery fails", [](FakePeripheral& p) { p.discover_error = "device disconnected"; },
       "连接失败: device disconnected", 1},
      {"no notify characteristic",
       [](FakePeripheral& p) { p.characteristic_list = {halvex_test::write_characteristic()}; },
       "未发现 RX/TX 特征", 1},
      {"no write characteristic",
       [](FakePeripheral& p) { p.characteristic_list = {halvex_test::notify_characteristic()}; },
       "未发现 RX/TX 特征", 1},
      {"subscribe fails",
       [](FakePeripheral& p) { p.subscribe_error = "org.bluez.Error.NotPermitted"; },
       "订阅 Notify 失败: org.bluez.Error.NotPermitted", 1},
      {"no notification stream", [](FakePeripheral& p) { p.notifications_error = "gone"; },
       "订阅 Notify 失败: gone", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral = std::make_shared<FakePeripheral>(kId);
    halvex_test::play_light(*peripheral, {});
    c.setup(*peripheral);
    auto got = runtime.run(BleIo::connect(adapter, peripheral, kPatient));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.error);
    EXPECT_EQ(peripheral->disconnect_calls(), c.disconnects);
  }
}

TEST_F(BleIoTest, CharacteristicsAreChosenByUuidInAnyLetterCase) {
  auto upper = halvex_test::write_characteristic();
  upper.uuid = "3F6A1C2E-8B40-4D97-A25E-6C0B72786372";
  auto decoy = halvex_test::write_characteristic();
  decoy.uuid = "3f6a1c2e-8b40-4d97-a25e-6c0b72786373";
  decoy.handle = "decoy";
  peripheral->characteristic_list = {decoy, halvex_test::notify_characteristic(), upper};
  auto io = connected();
  ASSERT_TRUE(io);
  ASSERT_TRUE(runtime.run(io->write(Bytes{1, 2, 3})).has_value());
  EXPECT_EQ(peripheral->writes().back().uuid, upper.uuid);
}

TEST_F(BleIoTest, CancelledConnectDisconnectsTheLight) {
  using namespace boost::asio::experimental::awaitable_operators;
  struct Case {
    const char* name;
    bool hold_connect;
  } cases[] = {{"while waiting for DEVICE_READY", false}, {"while the radio link comes up", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral = std::make_shared<FakePeripheral>(kId);
    halvex_test::play_light(*peripheral, {.send_ready = false});
    if (c.hold_connect) {
      peripheral->connect_gate = []() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        asio::steady_timer hold(executor, 60s);
        co_await hold.async_wait(asio::use_awaitable);
      };
    }
    auto bounded = [](std::shared_ptr<FakeAdapter> a,
                      std::shared_ptr<FakePeripheral> p) -> asio::awaitable<bool> {
      const auto executor = co_await asio::this_coro::executor;
      asio::steady_timer bound(executor, 100ms);
      const BleTimings timings{60s, 60s};
      auto outcome =
          co_await (BleIo::connect(a, p, timings) || bound.async_wait(asio::use_awaitable));
      co_return outcome.index() == 1;
    };
    EXPECT_TRUE(runtime.run(bounded(adapter, peripheral)));
    EXPECT_TRUE(eventually([&] { return peripheral->disconnect_calls() == 1; }));
  }
}

TEST_F(BleIoTest, EventsAfterDeviceReadyWaitInTheQueueForTheOwner) {
  const Bytes fault = frame_of(0xEF, 0, {1, 2, 0, 3});
  const Bytes button = frame_of(0xE3, 0, {1, 0x00, 0x64});
  auto io = connected({.before_ready = {fault}, .before_answer = {{0x02, {button}}}});
  ASSERT_TRUE(io);
  auto events = io->take_events();
  ASSERT_TRUE(events.has_value());
  EXPECT_FALSE(io->take_events().has_value());

  // The fault came before DEVICE_READY and was discarded by the handshake.
  auto first = next_event(*events);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (BleEvent{BleEvent::Button{.event = 1, .duration_ms = 100}}));
}

TEST_F(BleIoTest, ReaderCutsFramesFromNotificationsWhateverTheirSplit) {
  auto io = connected();
  ASSERT_TRUE(io);
  auto events = io->take_events();

  const Bytes first = frame_of(0xA0, 7, {0, 1, 0, 5});
  const Bytes second = frame_of(0xE1, 8, {1, 2});
  // A valid frame from another characteristic and a too-short DEVICE_READY reach neither queue.
  (void)peripheral->notify(halvex_test::write_characteristic().uuid, frame_of(0x85, 9, {0}));
  notify(frame_of(0xE0, 0, {4, 0, 0, 0, 0}));
  notify(Bytes(first.begin(), first.begin() + 5));
  Bytes middle(first.begin() + 5, first.end());
  middle.insert(middle.end(), second.begin(), second.begin() + 4);
  notify(middle);

  auto got = next_frame(*io);
  ASSERT_EQ(got.status, transport::NextFrame::Status::Frame);
  EXPECT_EQ(got.frame, (Frame{.payload = {0, 1, 0, 5}, .seq = 7, .cmd = 0xA0}));
  EXPECT_EQ(next_frame(*io, 100ms).status, transport::NextFrame::Status::DeadlinePassed);

  notify(Bytes(second.begin() + 4, second.end()));
  got = next_frame(*io);
  ASSERT_EQ(got.status, transport::NextFrame::Status::Frame);
  EXPECT_EQ(got.frame, (Frame{.payload = {1, 2}, .seq = 8, .cmd = 0xE1}));
  EXPECT_FALSE(events->try_receive().has_value());
}

TEST_F(BleIoTest, GarbageFloodLeavesTheLinkWorking) {
  auto io = connected();
  ASSERT_TRUE(io);
  auto events = io->take_events();

  std::mt19937 random(20241217);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> size(1, 40);
  for (int sent = 0; sent < 20000;) {
    Bytes chunk(static_cast<std::size_t>(size(random)));
    for (auto& b : chunk) b = static_cast<std::uint8_t>(byte(random));
    // Plenty of false starts: magic pairs and headers with a valid version.
    if (sent % 7 == 0 && chunk.size() >= 3) chunk[0] = 0x55, chunk[1] = 0xAA, chunk[2] = 0x04;
    sent += static_cast<int>(chunk.size());
    notify(chunk);
  }
  // A candidate frame left open by the garbage swallows at most 244 bytes of what follows, so the
  // real frames are sent after enough padding to close it.
  notify(Bytes(300, 0x00));
  notify(frame_of(0x84, 3, {0}));
  notify(frame_of(0xE3, 0, {2, 0, 1}));

  bool found = false;
  while (!found) {
    auto got = next_frame(*io);
    ASSERT_EQ(got.status, transport::NextFrame::Status::Frame);
    found = got.frame.cmd == 0x84 && got.frame.seq == 3;
  }
  for (;;) {
    auto event = next_event(*events);
    ASSERT_TRUE(event.has_value());
    if (*event == BleEvent{BleEvent::Button{.event = 2, .duration_ms = 1}}) break;
  }
}

TEST_F(BleIoTest, WriteSendsTwentyBytePiecesAndStopsAtTheFirstFailure) {
  Bytes frame(148);
  std::iota(frame.begin(), frame.end(), std::uint8_t{0});
  struct Case {
    const char* name;
    std::size_t failing_piece;  // 0: none
    std::vector<std::size_t> written;
    std::string error;
  } cases[] = {
      {"all pieces", 0, {20, 20, 20, 20, 20, 20, 20, 8}, ""},
      {"third piece fails",
       3,
       {20, 20},
       "IO 错误: BLE 写入失败: org.bluez.Error.Failed: Not connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peripheral = std::make_shared<FakePeripheral>(kId);
    auto io = connected();
    ASSERT_TRUE(io);
    const auto before = peripheral->writes().size();
    if (c.failing_piece != 0) {
      peripheral->write_error = "org.bluez.Error.Failed: Not connected";
      peripheral->fail_write_at = before + c.failing_piece;
    }
    auto result = runtime.run(io->write(frame));
    const auto writes = peripheral->writes();
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (std::size_t i = before; i < writes.size(); ++i) {
      sizes.push_back(writes[i].bytes.size());
      EXPECT_EQ(writes[i].type, WriteType::WithResponse);
      joined.insert(joined.end(), writes[i].bytes.begin(), writes[i].bytes.end());
    }
    EXPECT_EQ(sizes, c.written);
    EXPECT_EQ(joined, Bytes(frame.begin(), frame.begin() + static_cast<long>(joined.size())));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), c.error);
    }
  }
}

TEST_F(BleIoTest, LostLinkIsReportedByBothWatchersAndEndsTheFrames) {
  auto io = connected();
  ASSERT_TRUE(io);
  auto events = io->take_events();
  ASSERT_TRUE(eventually([&] { return adapter->listeners() == 1; }));

  // Another light going away means nothing to this link.
  adapter->emit({AdapterEvent::Kind::DeviceDisconnected, "hci0/dev_AA_BB_CC_DD_EE_99"});
  adapter->emit({AdapterEvent::Kind::DeviceConnected, kId});
  adapter->emit({AdapterEvent::Kind::DeviceDisconnected, kId});
  auto first = next_event(*events);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, BleEvent{BleEvent::Disconnected{}});

  peripheral->end_notifications();
  auto second = next_event(*events);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, BleEvent{BleEvent::Disconnected{}});
  EXPECT_EQ(next_frame(*io).status, transport::NextFrame::Status::Ended);

  // Both tasks have ended: nothing else is coming.
  auto end = next_event(*events);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), async::QueueEnd::Closed);
}

TEST_F(BleIoTest, ReaderKeepsDeliveringFramesWhenNobodyListensForEvents) {
  auto io = connected();
  ASSERT_TRUE(io);
  io->take_events().reset();

  notify(frame_of(0xE3, 0, {1, 0, 5}));
  notify(frame_of(0xA0, 1, {0, 1, 0, 0}));
  auto got = next_frame(*io);
  ASSERT_EQ(got.status, transport::NextFrame::Status::Frame);
  EXPECT_EQ(got.frame.cmd, 0xA0);
}

TEST_F(BleIoTest, ReaderStopsOnceTheLinkIsDropped) {
  auto io = connected();
  ASSERT_TRUE(io);
  auto events = io->take_events();
  io.reset();

  // The next thing the light sends finds the link gone; the reader ends and stops listening.
  const Bytes button = frame_of(0xE3, 0, {1, 0, 5});
  EXPECT_TRUE(eventually(
      [&] { return !peripheral->notify(halvex_test::notify_characteristic().uuid, button); }));
}

TEST_F(BleIoTest, DisconnectAsksTheLightAndReportsItsFailure) {
  auto io = connected();
  ASSERT_TRUE(io);
  EXPECT_TRUE(runtime.run(io->disconnect()).has_value());
  EXPECT_EQ(peripheral->disconnect_calls(), 1);

  peripheral->disconnect_error = "org.bluez.Error.NotConnected";
  auto failed = runtime.run(io->disconnect());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "连接失败: 主动断开失败: org.bluez.Error.NotConnected");
}

}  // namespace
}  // namespace halvex_core::ble
