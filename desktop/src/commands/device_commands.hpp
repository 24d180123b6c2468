#pragma once
// The device screen's commands: scan, connect, disconnect and forget. The last three are the
// device session's own steps (device/device_session.hpp); here they only meet the page.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "ble/discovery.hpp"
#include "commands/app_error.hpp"
#include "device/device_error.hpp"
#include "device/device_session.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_lib::commands {

namespace asio = boost::asio;

class CommandBodies;

using device::DeviceError;
using device::DeviceSession;

// A device session failure as the page receives it: "DEVICE_DISCONNECT_FAILED" for a light that
// refused to disconnect, "INTERNAL" with the failure text for every other.
AppError device_error(const DeviceError& error);

// The peripherals around the machine after one scan window, on a Bluetooth session of its own.
[[nodiscard]] asio::awaitable<Result<std::vector<halvex_core::ble::BleDeviceInfo>, AppError>>
scan_devices(halvex_core::ble::CentralOpener open, std::chrono::milliseconds window);

// The session's steps as the page meets them; each task keeps the session alive until it ends.
[[nodiscard]] asio::awaitable<Result<void, AppError>> connect_device(
    std::shared_ptr<DeviceSession> session, std::string address);

[[nodiscard]] asio::awaitable<Result<void, AppError>> disconnect_device(
    std::shared_ptr<DeviceSession> session);

// Disconnects and forgets the remembered light: "config-changed", then "forgotten".
[[nodiscard]] asio::awaitable<Result<void, AppError>> forget_device(
    std::shared_ptr<DeviceSession> session);

// Plugs scan_devices, and connect_device, disconnect_device and forget_device acting on `session`
// (the program's one session, which start-up made), into their rows. Throws std::logic_error
// without a session.
void plug_device_commands(CommandBodies& bodies, std::shared_ptr<DeviceSession> session);

}  // namespace halvex_lib::commands
