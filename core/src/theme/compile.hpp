#pragma once
// Turns one business state of a validated theme into the scene the light receives.

#include <string_view>

#include "base/result.hpp"
#include "protocol/scene.hpp"
#include "theme/theme_file.hpp"

namespace halvex_core::theme {

// ThemeError::Unmapped when the theme's states have no entry of exactly this name;
// ThemeError::Invalid "states[{}] 引用不存在的 SCENE" when the entry names a missing scene (a
// validated theme never does).
[[nodiscard]] Result<protocol::OutputScene, ThemeError> compile_state(const ThemeFile& theme,
                                                                      std::string_view state);

// Degrees to 1/65536 of a period, rounded down, kept in 16 bits (360 gives 0).
[[nodiscard]] std::uint16_t phase_from_degrees(std::uint16_t degrees);

}  // namespace halvex_core::theme
