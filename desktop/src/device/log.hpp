#pragma once
// The device session's log target: its records carry the target of the device commands they serve.

#include "logging/logging.hpp"

namespace halvex_lib::device {

inline constexpr halvex_core::logging::Logger log{"halvex_lib::commands"};

}  // namespace halvex_lib::device
