#include "commands/config_patch.hpp"

#include <array>

namespace halvex_lib::commands {
namespace {

using halvex_core::json::ExtraElements;
using halvex_core::json::FieldSchema;
using halvex_core::json::Presence;
using halvex_core::json::RecordForm;
using halvex_core::json::RecordSchema;
using halvex_core::json::UnknownKeys;

// Every member may be absent from the object; the array form must hold all five.
constexpr std::array<FieldSchema, 5> kConfigPatchFields{{
    {"token", Presence::OptionalInObject},
    {"autostart", Presence::OptionalInObject},
    {"badgeOrientation", Presence::OptionalInObject},
    {"themeMode", Presence::OptionalInObject},
    {"portPreference", Presence::OptionalInObject},
}};

constexpr RecordSchema kConfigPatchSchema{"ConfigPatch", kConfigPatchFields, UnknownKeys::Ignore,
                                          RecordForm::ObjectOrArray, ExtraElements::InvalidLength};

}  // namespace

ConfigPatch read_config_patch(halvex_core::json::StrictReader& r) {
  ConfigPatch patch;
  for (auto record = r.record(kConfigPatchSchema); auto field = record.next();) {
    if (r.take_null()) continue;
    switch (*field) {
      case 0:
        patch.token = r.read_string();
        break;
      case 1:
        patch.autostart = r.read_bool();
        break;
      case 2:
        patch.badge_orientation = r.read_string();
        break;
      case 3:
        patch.theme_mode = r.read_string();
        break;
      case 4:
        patch.port_preference = r.read_unsigned<std::uint16_t>();
        break;
    }
  }
  return patch;
}

}  // namespace halvex_lib::commands
