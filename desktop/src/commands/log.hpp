#pragma once
// The command bodies' log target, shared by their source files.

#include "logging/logging.hpp"

namespace halvex_lib::commands {

inline constexpr halvex_core::logging::Logger log{"halvex_lib::commands"};

}  // namespace halvex_lib::commands
