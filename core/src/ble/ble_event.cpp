#include "ble/ble_event.hpp"

#include <algorithm>

namespace halvex_core::ble {

std::optional<BleEvent> parse_event(const protocol::Frame& frame) {
  using protocol::read_u16;
  const protocol::ByteView p{frame.payload};
  switch (frame.cmd) {
    case protocol::cmd::kDeviceReady: {
      if (p.size() < 6) return std::nullopt;
      BleEvent::DeviceReady ready;
      std::copy_n(p.begin(), ready.bytes.size(), ready.bytes.begin());
      return BleEvent{ready};
    }
    case protocol::cmd::kPowerStatusChanged:
      if (p.size() < 7) return std::nullopt;
      return BleEvent{BleEvent::PowerStatus{.power_source = p[0],
                                            .power_flags = read_u16(p, 1),
                                            .battery_mv = read_u16(p, 3),
                                            .battery_percent = p[5],
                                            .charge_state = p[6]}};
    case protocol::cmd::kButtonEvent:
      if (p.size() < 3) return std::nullopt;
      return BleEvent{BleEvent::Button{.event = p[0], .duration_ms = read_u16(p, 1)}};
    case protocol::cmd::kFaultEvent:
      if (p.size() < 4) return std::nullopt;
      return BleEvent{BleEvent::Fault{.source = p[0], .code = p[1], .context = read_u16(p, 2)}};
    default:
      return std::nullopt;
  }
}

}  // namespace halvex_core::ble
