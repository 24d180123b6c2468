#pragma once
// The events a connected light reports on its own (ready, power report, button, fault) and the
// loss of the link, as the device event loop receives them.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "protocol/frame.hpp"

namespace halvex_core::ble {

namespace ble_events {

// The DEVICE_READY payload's first six bytes; byte 0 is the protocol version.
struct DeviceReady {
  std::array<std::uint8_t, 6> bytes{};
  std::uint8_t protocol_version() const { return bytes[0]; }
  friend bool operator==(const DeviceReady&, const DeviceReady&) = default;
};
// Raw power report; 0xFFFF millivolts and 0xFF percent mean "not known".
struct PowerStatus {
  std::uint8_t power_source = 0;
  std::uint16_t power_flags = 0;
  std::uint16_t battery_mv = 0;
  std::uint8_t battery_percent = 0;
  std::uint8_t charge_state = 0;
  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};
struct Button {
  std::uint8_t event = 0;
  std::uint16_t duration_ms = 0;
  friend bool operator==(const Button&, const Button&) = default;
};
struct Fault {
  std::uint8_t source = 0;
  std::uint8_t code = 0;
  std::uint16_t context = 0;
  friend bool operator==(const Fault&, const Fault&) = default;
};
// Raised by the link itself when the light is gone.
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};

}  // namespace ble_events

// The kinds are defined outside the record so that their default member initializers are usable
// inside it.
struct BleEvent {
  using DeviceReady = ble_events::DeviceReady;
  using PowerStatus = ble_events::PowerStatus;
  using Button = ble_events::Button;
  using Fault = ble_events::Fault;
  using Disconnected = ble_events::Disconnected;

  std::variant<DeviceReady, PowerStatus, Button, Fault, Disconnected> kind;

  friend bool operator==(const BleEvent&, const BleEvent&) = default;
};

// The event an event frame carries; nothing for any other command and for a payload shorter than
// the event's minimum (DEVICE_READY 6, power 7, button 3, fault 4 bytes). Extra bytes are ignored.
[[nodiscard]] std::optional<BleEvent> parse_event(const protocol::Frame& frame);

}  // namespace halvex_core::ble
