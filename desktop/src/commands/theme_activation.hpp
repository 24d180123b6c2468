#pragma once
// Activating a theme: the built-in or stored document becomes the one the light follows, its name
// is saved as `activeTheme`, the page and the tray are told, and the light gets the current
// state's scene of the new theme.

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"
#include "commands/app_error.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_lib::commands {

class CommandBodies;

// Loads the theme (a built-in name wins over a stored file), switches the shared state's theme
// and then its name (the name as given), saves the configuration, emits "theme-changed", sets the
// tray's theme line and, unless the business state is "IDLE", queues the current state's scene
// from a task of its own. Runs on the main thread. A failed save returns at once with the theme
// already switched in memory; a poisoned configuration lock skips the save.
[[nodiscard]] Result<void, AppError> set_active_theme(AppHandle& app, std::string_view name);

// The "theme-changed" payload: {"name": the name as given}.
[[nodiscard]] nlohmann::ordered_json theme_changed_payload(std::string_view name);

// Plugs set_active_theme into its row.
void plug_theme_activation(CommandBodies& bodies);

}  // namespace halvex_lib::commands
