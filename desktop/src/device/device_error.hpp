#pragma once
// DeviceError: why a step of the device session failed, each with the text the user is shown.

#include <string>
#include <variant>

#include "base/result.hpp"
#include "ble/ble_error.hpp"

namespace halvex_lib::device {

using halvex_core::Result;

struct DeviceError {
  // A newer connect or a disconnect moved the connect generation on.
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  // A reconnect attempt found a light attached since its chain began: nothing is left to do.
  struct Unneeded {
    friend bool operator==(const Unneeded&, const Unneeded&) = default;
  };
  // The connect's bound passed before its attach began.
  struct TimedOut {
    int seconds = 0;
    friend bool operator==(const TimedOut&, const TimedOut&) = default;
  };
  // The BLE link failed: no adapter, scan, not found, connect or handshake.
  struct Ble {
    halvex_core::ble::BleError error;
    friend bool operator==(const Ble&, const Ble&) = default;
  };
  // The light refused to disconnect; nothing was changed.
  struct DisconnectRefused {
    halvex_core::ble::BleError error;
    friend bool operator==(const DisconnectRefused&, const DisconnectRefused&) = default;
  };
  // A poisoned lock of the device snapshot.
  struct DeviceLock {
    friend bool operator==(const DeviceLock&, const DeviceLock&) = default;
  };
  // A poisoned lock of the configuration.
  struct ConfigLock {
    friend bool operator==(const ConfigLock&, const ConfigLock&) = default;
  };
  // config.json could not be written; the storage text.
  struct ConfigNotSaved {
    std::string text;
    friend bool operator==(const ConfigNotSaved&, const ConfigNotSaved&) = default;
  };

  std::variant<Cancelled, Unneeded, TimedOut, Ble, DisconnectRefused, DeviceLock, ConfigLock,
               ConfigNotSaved>
      kind;

  static DeviceError cancelled() { return {Cancelled{}}; }
  static DeviceError unneeded() { return {Unneeded{}}; }
  static DeviceError timed_out(int seconds) { return {TimedOut{seconds}}; }
  static DeviceError ble(halvex_core::ble::BleError error) { return {Ble{std::move(error)}}; }
  static DeviceError disconnect_refused(halvex_core::ble::BleError error) {
    return {DisconnectRefused{std::move(error)}};
  }
  static DeviceError device_lock() { return {DeviceLock{}}; }
  static DeviceError config_lock() { return {ConfigLock{}}; }
  static DeviceError config_not_saved(std::string text) {
    return {ConfigNotSaved{std::move(text)}};
  }

  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }

  // "连接请求已取消" (also for Unneeded), "连接超时（{} 秒）", the BLE error's text, "device 锁",
  // "config 锁", the storage text.
  std::string display() const;

  friend bool operator==(const DeviceError&, const DeviceError&) = default;
};

template <typename T>
using DeviceResult = Result<T, DeviceError>;

}  // namespace halvex_lib::device
