#pragma once
// The connected light's snapshot under the names the hook API uses; it lives in the state module.

#include "state/device_snapshot.hpp"

namespace halvex_core::hook_server {

using state::DeviceSnapshot;
using state::to_json;
using state::to_json_string;

}  // namespace halvex_core::hook_server
