#pragma once
// The application's log target, shared by the files that assemble and run it.

#include "logging/logging.hpp"

namespace halvex_lib {

inline constexpr halvex_core::logging::Logger log{"halvex_lib"};

}  // namespace halvex_lib
