#include "commands/toolchain_overrides_patch.hpp"

#include "json/record_fields.hpp"

namespace halvex_lib::commands {
namespace {

namespace json = halvex_core::json;
using json::member;

constexpr auto kInObject = json::Presence::OptionalInObject;
constexpr json::FieldReader<ToolchainOverridesPatch> kOverridesPatchFields[] = {
    {{"node", kInObject}, member<&ToolchainOverridesPatch::node>},
    {{"npm", kInObject}, member<&ToolchainOverridesPatch::npm>},
    {{"adapter", kInObject}, member<&ToolchainOverridesPatch::adapter>},
};

}  // namespace

ToolchainOverridesPatch read_toolchain_overrides_patch(json::StrictReader& r) {
  return json::read_record(r, "ToolchainOverridesPatch", kOverridesPatchFields,
                           {json::UnknownKeys::Ignore, json::RecordForm::ObjectOrArray,
                            json::ExtraElements::InvalidLength});
}

}  // namespace halvex_lib::commands
