#include <gtest/gtest.h>

#include <numeric>

#include "ble/ble_error.hpp"
#include "ble/ble_event.hpp"
#include "ble/ble_io.hpp"

namespace halvex_core::ble {
namespace {

using protocol::Bytes;
using protocol::Frame;

TEST(ParseEvent, DecodesEachEventFromItsMinimumPayloadAndNothingShorter) {
  struct Case {
    const char* name;
    std::uint8_t cmd;
    Bytes payload;
    std::optional<BleEvent> expected;
  } cases[] = {
      {"ready",
       0xE0,
       {0x04, 9, 8, 7, 6, 5},
       BleEvent{BleEvent::DeviceReady{{0x04, 9, 8, 7, 6, 5}}}},
      {"ready with extra bytes",
       0xE0,
       {0x05, 1, 2, 3, 4, 5, 6, 7},
       BleEvent{BleEvent::DeviceReady{{0x05, 1, 2, 3, 4, 5}}}},
      {"ready too short", 0xE0, {0x04, 1, 2, 3, 4}, std::nullopt},
      {"power, values not known",
       0xE2,
       {1, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 3},
       BleEvent{BleEvent::PowerStatus{.power_source = 1,
                                      .power_flags = 0x1234,
                                      .battery_mv = 65535,
                                      .battery_percent = 0xFF,
                                      .charge_state = 3}}},
      {"power too short", 0xE2, {1, 0x12, 0x34, 0x0F, 0xA0, 50}, std::nullopt},
      {"button",
       0xE3,
       {0x00, 0x01, 0xF4},
       BleEvent{BleEvent::Button{.event = 0, .duration_ms = 500}}},
      {"button too short", 0xE3, {0x01, 0x01}, std::nullopt},
      {"fault, exactly four bytes",
       0xEF,
       {2, 7, 0xAB, 0xCD},
       BleEvent{BleEvent::Fault{.source = 2, .code = 7, .context = 0xABCD}}},
      {"fault too short", 0xEF, {2, 7, 0xAB}, std::nullopt},
      {"unassigned event id", 0xE1, {0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"a response", 0x82, Bytes(16, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_event(Frame{.payload = c.payload, .seq = 0, .cmd = c.cmd}), c.expected);
  }
}

TEST(BleErrorDisplay, ShowsTheUserFacingTexts) {
  struct Case {
    BleError error;
    const char* text;
  } cases[] = {
      {BleError::no_adapter(), "无可用 BLE 适配器"},
      {BleError::scan("x"), "扫描失败: x"},
      {BleError::not_found("hci0/dev_01"), "未找到设备: hci0/dev_01"},
      {BleError::connect("等待 DEVICE_READY 超时"), "连接失败: 等待 DEVICE_READY 超时"},
      {BleError{BleError::NoService{}}, "未发现 QV_TRANS 服务"},
      {BleError::no_characteristic(), "未发现 RX/TX 特征"},
      {BleError::subscribe("y"), "订阅 Notify 失败: y"},
      {BleError::write("z"), "写入失败: z"},
      {BleError::notify_closed(), "通知流已关闭"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(ChunkFrame, CutsTwentyBytePiecesInOrder) {
  struct Case {
    std::size_t length;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {0, {}},
      {9, {9}},
      {20, {20}},
      {21, {20, 1}},
      {148, {20, 20, 20, 20, 20, 20, 20, 8}},
      {244, {20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes frame(c.length);
    std::iota(frame.begin(), frame.end(), std::uint8_t{0});
    const auto pieces = chunk_frame(frame);
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (auto p : pieces) {
      sizes.push_back(p.size());
      joined.insert(joined.end(), p.begin(), p.end());
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, frame);
  }
}

}  // namespace
}  // namespace halvex_core::ble
