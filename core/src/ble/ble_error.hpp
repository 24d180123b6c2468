#pragma once
// The failures of the BLE link, each with the text the user is shown.

#include <string>
#include <variant>

namespace halvex_core::ble {

struct BleError {
  struct NoAdapter {
    friend bool operator==(const NoAdapter&, const NoAdapter&) = default;
  };
  struct Scan {
    std::string text;
    friend bool operator==(const Scan&, const Scan&) = default;
  };
  struct NotFound {
    std::string address;
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Connect {
    std::string text;
    friend bool operator==(const Connect&, const Connect&) = default;
  };
  struct NoService {
    friend bool operator==(const NoService&, const NoService&) = default;
  };
  struct NoCharacteristic {
    friend bool operator==(const NoCharacteristic&, const NoCharacteristic&) = default;
  };
  struct Subscribe {
    std::string text;
    friend bool operator==(const Subscribe&, const Subscribe&) = default;
  };
  struct Write {
    std::string text;
    friend bool operator==(const Write&, const Write&) = default;
  };
  struct NotifyClosed {
    friend bool operator==(const NotifyClosed&, const NotifyClosed&) = default;
  };

  std::variant<NoAdapter, Scan, NotFound, Connect, NoService, NoCharacteristic, Subscribe, Write,
               NotifyClosed>
      kind;

  static BleError no_adapter() { return {NoAdapter{}}; }
  static BleError scan(std::string text) { return {Scan{std::move(text)}}; }
  static BleError not_found(std::string address) { return {NotFound{std::move(address)}}; }
  static BleError connect(std::string text) { return {Connect{std::move(text)}}; }
  static BleError no_characteristic() { return {NoCharacteristic{}}; }
  static BleError subscribe(std::string text) { return {Subscribe{std::move(text)}}; }
  static BleError write(std::string text) { return {Write{std::move(text)}}; }
  static BleError notify_closed() { return {NotifyClosed{}}; }

  // "无可用 BLE 适配器", "扫描失败: {}", "未找到设备: {}", "连接失败: {}", …
  std::string display() const;

  friend bool operator==(const BleError&, const BleError&) = default;
};

}  // namespace halvex_core::ble
