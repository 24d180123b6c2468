#pragma once
// What the device session writes: the "device-connection-changed" and "device-power-changed"
// payloads in their fixed key order, and the device snapshot of an attached light.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ble/ble_event.hpp"
#include "ble/ble_io.hpp"
#include "state/device_snapshot.hpp"

namespace halvex_lib::device {

// connected, reconnecting, reason (only when given), address, name.
nlohmann::ordered_json connection_payload(bool connected, bool reconnecting,
                                          std::optional<std::string_view> reason,
                                          std::optional<std::string_view> address,
                                          std::optional<std::string_view> name);

// capabilityBits, batteryMv, batteryPercent, powerSource, chargeState, powerFlags; the unknown
// battery values (0xFFFF, 0xFF) as null.
nlohmann::ordered_json power_payload(std::optional<std::uint32_t> capability_bits,
                                     std::uint8_t power_source, std::uint16_t power_flags,
                                     std::uint16_t battery_mv, std::uint8_t battery_percent,
                                     std::uint8_t charge_state);

// source, code, context: the "device-fault" payload of a fault the light reports.
nlohmann::ordered_json fault_payload(const halvex_core::ble::BleEvent::Fault& fault);

// Writes the five power members into the snapshot (the unknown battery values as absent).
void apply_power(halvex_core::state::DeviceSnapshot& snapshot, std::uint8_t power_source,
                 std::uint16_t power_flags, std::uint16_t battery_mv, std::uint8_t battery_percent,
                 std::uint8_t charge_state);

// The snapshot of a light just attached: connected, not reconnecting, its address, name,
// firmware, hardware variant and capabilities; the power members only when the handshake carried
// a power status (otherwise they keep their values).
halvex_core::state::DeviceSnapshot attached_snapshot(
    halvex_core::state::DeviceSnapshot snapshot, const halvex_core::ble::HandshakeInfo& handshake,
    const std::string& address, const std::string& name);

}  // namespace halvex_lib::device
