#include "state/device_snapshot.hpp"

#include <nlohmann/json.hpp>

#include "json/or_null.hpp"

namespace halvex_core::state {

using json::or_null;

nlohmann::ordered_json to_json(const DeviceSnapshot& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["connected"] = s.connected;
  j["reconnecting"] = s.reconnecting;
  j["address"] = or_null(s.address);
  j["name"] = or_null(s.name);
  j["fwVersion"] = or_null(s.fw_version);
  j["hardwareVariant"] = or_null(s.hardware_variant);
  j["capabilityBits"] = or_null(s.capability_bits);
  j["batteryMv"] = or_null(s.battery_mv);
  j["batteryPercent"] = or_null(s.battery_percent);
  j["powerSource"] = or_null(s.power_source);
  j["chargeState"] = or_null(s.charge_state);
  j["powerFlags"] = or_null(s.power_flags);
  return j;
}

std::string to_json_string(const DeviceSnapshot& snapshot) {
  // A name from a BLE advert may hold bytes that are not UTF-8; they are replaced rather than
  // making the whole answer fail.
  return to_json(snapshot).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace halvex_core::state
