#include "commands/config_patch.hpp"

#include "json/record_fields.hpp"

namespace halvex_lib::commands {
namespace {

namespace json = halvex_core::json;
using json::member;

// Every member may be absent from the object (or null); the array form must hold all five.
constexpr auto kInObject = json::Presence::OptionalInObject;
constexpr json::FieldReader<ConfigPatch> kConfigPatchFields[] = {
    {{"token", kInObject}, member<&ConfigPatch::token>},
    {{"autostart", kInObject}, member<&ConfigPatch::autostart>},
    {{"badgeOrientation", kInObject}, member<&ConfigPatch::badge_orientation>},
    {{"themeMode", kInObject}, member<&ConfigPatch::theme_mode>},
    {{"portPreference", kInObject}, member<&ConfigPatch::port_preference>},
};

}  // namespace

ConfigPatch read_config_patch(json::StrictReader& r) {
  return json::read_record(r, "ConfigPatch", kConfigPatchFields,
                           {json::UnknownKeys::Ignore, json::RecordForm::ObjectOrArray,
                            json::ExtraElements::InvalidLength});
}

}  // namespace halvex_lib::commands
