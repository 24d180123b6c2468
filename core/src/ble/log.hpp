#pragma once
// The BLE module's log target, shared by its source files.

#include "logging/logging.hpp"

namespace halvex_core::ble {

inline constexpr logging::Logger log{"halvex_core::ble"};

}  // namespace halvex_core::ble
