#pragma once
// Finding a light: the first adapter, the timed scan, recognition by advertised name, the address
// form used everywhere, locating a peripheral by address, and the reconnect back-off schedule.

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "ble/ble_error.hpp"
#include "ble/central.hpp"

namespace halvex_core::ble {

inline constexpr std::string_view kRecognizedNamePrefix = "Brisolt-";

// One scan result.
struct BleDeviceInfo {
  std::optional<std::string> name;
  std::string address;
  std::optional<std::int16_t> rssi;
  bool recognized = false;

  friend bool operator==(const BleDeviceInfo&, const BleDeviceInfo&) = default;
};

// {"name", "address", "rssi", "recognized"} in that order; an absent name or rssi is null.
nlohmann::ordered_json to_json(const BleDeviceInfo& info);

// Whether an advertised name marks one of our lights: its first 8 bytes are "Brisolt-".
bool is_recognized(const std::optional<std::string>& name);

// Twelve hex digits in any spelling become "AA:BB:CC:DD:EE:FF"; any other text comes back with
// A-Z lowered (a BlueZ identifier such as "hci0/dev_AA_BB_…" stays an identifier).
std::string normalize_address(std::string_view text);

// The wait before reconnect attempt n: min(5·max(n, 1), 60) seconds.
std::uint32_t reconnect_delay_secs(std::uint32_t attempt);

// Opens a new session with the Bluetooth service and returns its first adapter. Without an
// opener, BlueZ on the system bus.
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<Adapter>, BleError>> default_adapter();
[[nodiscard]] asio::awaitable<Result<std::shared_ptr<Adapter>, BleError>> default_adapter(
    const CentralOpener& open);

// Scans for `window` and lists every peripheral that reported properties, in the library's order.
[[nodiscard]] asio::awaitable<Result<std::vector<BleDeviceInfo>, BleError>> scan(
    std::shared_ptr<Adapter> adapter, std::chrono::milliseconds window);

struct LocatedPeripheral {
  std::shared_ptr<Peripheral> peripheral;
  // The advertised name, or the address exactly as the caller gave it.
  std::string display_name;
};

// The first known peripheral whose normalised identifier equals the normalised address.
[[nodiscard]] asio::awaitable<Result<LocatedPeripheral, BleError>> connect_to_address(
    std::shared_ptr<Adapter> adapter, std::string address);

}  // namespace halvex_core::ble
