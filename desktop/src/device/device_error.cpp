/*
 * Turns the reason a DeviceError holds into text by visiting its variant, with fixed wording for
 * some kinds and the carried error's own wording for others.
 */
#include "device/device_error.hpp"

#include <fmt/format.h>

namespace halvex_lib::device {
namespace {

// One overload per alternative of the variant: a new alternative without one here stops std::visit
// from compiling.
struct Display {
  std::string operator()(const DeviceError::Cancelled&) const { return "连接请求已取消"; }
  std::string operator()(const DeviceError::Unneeded&) const { return "连接请求已取消"; }
  std::string operator()(const DeviceError::TimedOut& e) const {
    // With seconds = 30 this gives "连接超时（30 秒）".
    return fmt::format("连接超时（{} 秒）", e.seconds);
  }
  std::string operator()(const DeviceError::Ble& e) const { return e.error.display(); }
  std::string operator()(const DeviceError::DisconnectRefused& e) const {
    return e.error.display();
  }
  std::string operator()(const DeviceError::DeviceLock&) const { return "device 锁"; }
  std::string operator()(const DeviceError::ConfigLock&) const { return "config 锁"; }
  std::string operator()(const DeviceError::ConfigNotSaved& e) const { return e.text; }
};

}  // namespace

std::string DeviceError::display() const {
  return std::visit(Display{}, kind);
}

}  // namespace halvex_lib::device
