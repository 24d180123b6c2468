#include "commands/toolchain_overrides_patch.hpp"

#include <array>

namespace halvex_lib::commands {
namespace {

using halvex_core::json::ExtraElements;
using halvex_core::json::FieldSchema;
using halvex_core::json::Presence;
using halvex_core::json::RecordForm;
using halvex_core::json::RecordSchema;
using halvex_core::json::UnknownKeys;

constexpr std::array<FieldSchema, 3> kOverridesPatchFields{{
    {"node", Presence::OptionalInObject},
    {"npm", Presence::OptionalInObject},
    {"adapter", Presence::OptionalInObject},
}};

constexpr RecordSchema kOverridesPatchSchema{"ToolchainOverridesPatch", kOverridesPatchFields,
                                             UnknownKeys::Ignore, RecordForm::ObjectOrArray,
                                             ExtraElements::InvalidLength};

}  // namespace

ToolchainOverridesPatch read_toolchain_overrides_patch(halvex_core::json::StrictReader& r) {
  ToolchainOverridesPatch patch;
  for (auto record = r.record(kOverridesPatchSchema); auto field = record.next();) {
    if (r.take_null()) continue;
    switch (*field) {
      case 0:
        patch.node = r.read_string();
        break;
      case 1:
        patch.npm = r.read_string();
        break;
      case 2:
        patch.adapter = r.read_string();
        break;
    }
  }
  return patch;
}

}  // namespace halvex_lib::commands
