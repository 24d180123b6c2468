#pragma once
// DeviceSnapshot: the connected light as the status API and the UI see it, and its JSON form.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace halvex_core::state {

// The default value is "no light": both flags false, every optional absent.
struct DeviceSnapshot {
  bool connected = false;
  bool reconnecting = false;
  std::optional<std::string> address;
  std::optional<std::string> name;
  std::optional<std::string> fw_version;
  std::optional<std::uint8_t> hardware_variant;
  std::optional<std::uint32_t> capability_bits;
  std::optional<std::uint16_t> battery_mv;
  std::optional<std::uint8_t> battery_percent;
  std::optional<std::uint8_t> power_source;
  std::optional<std::uint8_t> charge_state;
  std::optional<std::uint16_t> power_flags;

  friend bool operator==(const DeviceSnapshot&, const DeviceSnapshot&) = default;
};

// The twelve keys connected, reconnecting, address, name, fwVersion, hardwareVariant,
// capabilityBits, batteryMv, batteryPercent, powerSource, chargeState, powerFlags in this order,
// null for an absent value. The one writer for the status API and the application state.
nlohmann::ordered_json to_json(const DeviceSnapshot& snapshot);
// The compact text of `to_json`.
std::string to_json_string(const DeviceSnapshot& snapshot);

}  // namespace halvex_core::state
