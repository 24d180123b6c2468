#pragma once
// The application-wide state under the names the hook API uses; it lives in the state module so
// that the engine, which the handlers call, does not depend on the hook server.

#include "hook_server/device_snapshot.hpp"
#include "state/shared_state.hpp"

namespace halvex_core::hook_server {

using state::ClockFn;
using state::kDefaultPort;
using state::kDefaultThemeName;
using state::SceneQueue;
using state::SharedState;
using state::StateError;
using state::ThemeHandle;

}  // namespace halvex_core::hook_server
