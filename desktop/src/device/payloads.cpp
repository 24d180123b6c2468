/*
 * Builds the values that describe a light's connection, power and faults: JSON objects and the
 * device snapshot. Each function works only on its arguments and shares no state with the others.
 * The JSON objects are ordered, so the order of the assignments is the order of the keys. Raw
 * power readings pass through two parallel translations, one into JSON and one into the snapshot,
 * and both turn the same sentinel values into "no value", so they have to change together.
 */
#include "device/payloads.hpp"

#include <fmt/format.h>

#include "protocol/frame.hpp"

namespace halvex_lib::device {

namespace protocol = halvex_core::protocol;
using halvex_core::state::DeviceSnapshot;

nlohmann::ordered_json connection_payload(bool connected, bool reconnecting,
                                          std::optional<std::string_view> reason,
                                          std::optional<std::string_view> address,
                                          std::optional<std::string_view> name) {
  nlohmann::ordered_json payload;
  payload["connected"] = connected;
  payload["reconnecting"] = reconnecting;
  // Without a reason the key is left out altogether, while a missing address or name still appears
  // as null.
  if (reason) payload["reason"] = *reason;
  payload["address"] = address ? nlohmann::ordered_json(*address) : nullptr;
  payload["name"] = name ? nlohmann::ordered_json(*name) : nullptr;
  return payload;
}

nlohmann::ordered_json power_payload(std::optional<std::uint32_t> capability_bits,
                                     std::uint8_t power_source, std::uint16_t power_flags,
                                     std::uint16_t battery_mv, std::uint8_t battery_percent,
                                     std::uint8_t charge_state) {
  nlohmann::ordered_json payload;
  payload["capabilityBits"] = capability_bits ? nlohmann::ordered_json(*capability_bits) : nullptr;
  // Only the sentinel becomes null: 3700 stays 3700, and 0 stays a reading of 0.
  payload["batteryMv"] =
      battery_mv == protocol::kBatteryMvUnknown ? nullptr : nlohmann::ordered_json(battery_mv);
  payload["batteryPercent"] = battery_percent == protocol::kBatteryPercentUnknown
                                  ? nullptr
                                  : nlohmann::ordered_json(battery_percent);
  payload["powerSource"] = power_source;
  payload["chargeState"] = charge_state;
  payload["powerFlags"] = power_flags;
  return payload;
}

nlohmann::ordered_json fault_payload(const halvex_core::ble::BleEvent::Fault& fault) {
  nlohmann::ordered_json payload;
  payload["source"] = fault.source;
  payload["code"] = fault.code;
  payload["context"] = fault.context;
  return payload;
}

void apply_power(DeviceSnapshot& snapshot, std::uint8_t power_source, std::uint16_t power_flags,
                 std::uint16_t battery_mv, std::uint8_t battery_percent,
                 std::uint8_t charge_state) {
  snapshot.power_source = power_source;
  snapshot.power_flags = power_flags;
  snapshot.charge_state = charge_state;
  // An unknown reading clears the member, so an earlier voltage doesn't linger beside the new
  // power state.
  snapshot.battery_mv = battery_mv == protocol::kBatteryMvUnknown
                            ? std::nullopt
                            : std::optional<std::uint16_t>(battery_mv);
  snapshot.battery_percent = battery_percent == protocol::kBatteryPercentUnknown
                                 ? std::nullopt
                                 : std::optional<std::uint8_t>(battery_percent);
}

// Works on its own copy of the snapshot and returns it; members not assigned here come through
// unchanged.
DeviceSnapshot attached_snapshot(DeviceSnapshot snapshot,
                                 const halvex_core::ble::HandshakeInfo& handshake,
                                 const std::string& address, const std::string& name) {
  const auto& info = handshake.device_info;
  snapshot.connected = true;
  snapshot.reconnecting = false;
  snapshot.address = address;
  snapshot.name = name;
  // Parts 1, 4 and 2 give "1.4.2", with no zero padding.
  snapshot.fw_version = fmt::format("{}.{}.{}", info.fw_major, info.fw_minor, info.fw_patch);
  snapshot.hardware_variant = info.hardware_variant;
  snapshot.capability_bits = handshake.capabilities.capability_bits;
  if (const auto& power = handshake.power_status) {
    apply_power(snapshot, power->power_source, power->power_flags, power->battery_mv,
                power->battery_percent, power->charge_state);
  }
  return snapshot;
}

}  // namespace halvex_lib::device
