#pragma once
// The hook server's log target, shared by its source files.

#include "logging/logging.hpp"

namespace halvex_core::hook_server {

inline constexpr logging::Logger log{"halvex_core::hook_server"};

}  // namespace halvex_core::hook_server
