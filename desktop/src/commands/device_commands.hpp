#pragma once
// The device session: connecting and attaching a light, its event loop, the back-off reconnect
// after a lost link, and the scan, disconnect and forget commands. Which session a task belongs
// to is told by the connect generation; which link is the attached one by the device session
// object of the handle (app/device_session.hpp), under whose lock every step that writes the
// device snapshot and announces it runs.

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "ble/ble_io.hpp"
#include "ble/discovery.hpp"
#include "commands/app_error.hpp"
#include "state/device_snapshot.hpp"

namespace halvex_lib {
class AppHandle;
}

namespace halvex_lib::commands {

namespace asio = boost::asio;

class CommandBodies;

// A connect's outcome: success, or the failure text the caller reports.
using ConnectResult = std::expected<void, std::string>;

// The "device-connection-changed" payload: connected, reconnecting, reason (only when given),
// address, name.
nlohmann::ordered_json connection_payload(bool connected, bool reconnecting,
                                          std::optional<std::string_view> reason,
                                          std::optional<std::string_view> address,
                                          std::optional<std::string_view> name);

// The "device-power-changed" payload: capabilityBits, batteryMv, batteryPercent, powerSource,
// chargeState, powerFlags; the unknown battery values (0xFFFF, 0xFF) as null.
nlohmann::ordered_json power_payload(std::optional<std::uint32_t> capability_bits,
                                     std::uint8_t power_source, std::uint16_t power_flags,
                                     std::uint16_t battery_mv, std::uint8_t battery_percent,
                                     std::uint8_t charge_state);

// Writes the five power members into the snapshot (the unknown battery values as absent).
void apply_power(halvex_core::state::DeviceSnapshot& snapshot, std::uint8_t power_source,
                 std::uint16_t power_flags, std::uint16_t battery_mv, std::uint8_t battery_percent,
                 std::uint8_t charge_state);

// The `connect_device` command: draws a new generation and connects; "INTERNAL" with the
// failure text on failure.
[[nodiscard]] asio::awaitable<std::expected<void, AppError>> connect_device(
    std::shared_ptr<AppHandle> app, std::string address);

// Connects the light at `address` for `generation`, with `name` as its name when not empty:
// waits for the connect lock, scans, connects, handshakes and attaches. Bounded by the connect
// bound from its start, the wait for the lock included; an attach that has begun runs to its end.
[[nodiscard]] asio::awaitable<ConnectResult> connect_device_internal(std::shared_ptr<AppHandle> app,
                                                                     std::string address,
                                                                     std::string name,
                                                                     std::uint64_t generation);

// Makes the new link the application's light (snapshot, events, tray, remembered light, device
// holder, AppState.ble, first scene, event loop). A link that is not attached in the end is
// disconnected.
[[nodiscard]] asio::awaitable<ConnectResult> attach_device(
    std::shared_ptr<AppHandle> app, std::shared_ptr<halvex_core::ble::BleIo> link,
    halvex_core::ble::HandshakeInfo handshake, std::string address, std::string name,
    std::uint64_t generation);

// Starts the task that reads the link's events until the link is lost, its queue closes or it
// is no longer the attached link (replaced, disconnected). A connect that moved the generation
// but attached nothing leaves it running. A lost link hands over to a reconnect chain under the
// generation current at the loss.
void spawn_device_event_loop(std::shared_ptr<AppHandle> app,
                             halvex_core::ble::EventQueue::Receiver events,
                             std::weak_ptr<halvex_core::ble::BleIo> link, std::string address,
                             std::string name);

// Runs the link-loss steps of `link` as a task of its own (for a loss reported while a
// requested disconnect of the link was under way, when that request failed).
void spawn_link_loss(std::shared_ptr<AppHandle> app, std::weak_ptr<halvex_core::ble::BleIo> link,
                     std::string address, std::string name);

// Starts reconnect attempt `attempt` (1 to 5) of the session `generation`, or gives up after the
// fifth; nothing when the generation has moved on. Never suspends.
void spawn_reconnect(std::shared_ptr<AppHandle> app, std::string address, std::string name,
                     std::uint32_t attempt, std::uint64_t generation);
// The same with the device session's lock held by the caller.
void spawn_reconnect_locked(const std::shared_ptr<AppHandle>& app, std::string address,
                            std::string name, std::uint32_t attempt, std::uint64_t generation);

// The tray's device line: "设备：{name}" for an attached light, "设备：未连接" without one.
void show_device_on_tray(AppHandle& app, std::optional<std::string_view> name);

// "device-connection-changed" for a requested disconnect (address and name null) and the tray's
// device line.
void emit_disconnected(AppHandle& app, std::string_view reason);

// Ends the device session: disconnects the current light (its failure changes nothing and is
// "DEVICE_DISCONNECT_FAILED"), moves the generation on, empties the holder, AppState.ble and the
// snapshot. With `reason`, the disconnect is announced in the same section as the reset.
[[nodiscard]] asio::awaitable<std::expected<void, AppError>> disconnect_current(
    std::shared_ptr<AppHandle> app, std::optional<std::string> reason = std::nullopt);

// The peripherals around the machine after one scan window, on a Bluetooth session of its own.
[[nodiscard]] asio::awaitable<std::expected<std::vector<halvex_core::ble::BleDeviceInfo>, AppError>>
scan_devices(std::shared_ptr<AppHandle> app);

[[nodiscard]] asio::awaitable<std::expected<void, AppError>> disconnect_device(
    std::shared_ptr<AppHandle> app);

// Disconnects and forgets the remembered light: "config-changed", then "forgotten".
[[nodiscard]] asio::awaitable<std::expected<void, AppError>> forget_device(
    std::shared_ptr<AppHandle> app);

// Plugs scan_devices, connect_device, disconnect_device and forget_device into their rows.
void plug_device_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
