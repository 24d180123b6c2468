#pragma once
// The configuration and state commands: saving the in-memory configuration, reading it, changing
// it by a patch (from the page and from the tray), and the snapshot of the application's state
// that the page shows.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "commands/app_error.hpp"
#include "commands/config_patch.hpp"
#include "config/app_config.hpp"
#include "hook_server/records.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_core::state {
class SharedState;
}

namespace halvex_lib::commands {

class CommandBodies;

// Writes `config` to config.json through the handle's configuration file (0600 from its first
// byte; an unreadable file is kept as config.json.bak first), after creating the data home. The
// caller holds the configuration's write lock when `config` is the one in AppState. Failures are
// "INTERNAL" with the storage text.
[[nodiscard]] Result<void, AppError> persist_config(AppHandle& app,
                                                    const halvex_core::config::AppConfig& config);

// A copy of the configuration; "INTERNAL" "config 锁" when its lock is poisoned.
[[nodiscard]] Result<halvex_core::config::AppConfig, AppError> get_config(AppHandle& app);

// Applies the patch member by member under the configuration's write lock (held to the end, also
// on failure), then saves and announces "config-changed". A given token takes effect at once in
// the hook API and, while a hook server is registered, in runtime.json with its bound port. A
// member refused after earlier ones were applied leaves those applied in memory, unsaved. Blocks
// the calling thread on locks and files and never waits for the main thread, so it may run on any
// thread except the main one (the main thread may wait for the configuration lock meanwhile).
[[nodiscard]] Result<halvex_core::config::AppConfig, AppError> update_config(
    AppHandle& app, const ConfigPatch& patch);

// What the page shows of the running application.
struct AppStateSnapshot {
  halvex_core::hook_server::ServiceSnapshot service;
  halvex_core::hook_server::DeviceSnapshot device;
  halvex_core::hook_server::BusinessSnapshot business;
  std::vector<std::string> themes;  // the built-in names only
  std::string active_theme;

  // {"service", "device", "business", "themes", "activeTheme"} in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const AppStateSnapshot&, const AppStateSnapshot&) = default;
};

// Reads the shared state one lock at a time; a poisoned lock gives that part's fall-back, never
// an error. The active theme's name is read again for `active_theme`.
[[nodiscard]] AppStateSnapshot get_app_state(const halvex_core::state::SharedState& shared);

// Plugs get_config, update_config and get_app_state into their rows.
void plug_config_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
