#pragma once
// Start-up: builds every long-lived object of the program in a fixed order over the ports that the
// desktop host provides, starts the background tasks and hands back the application handle. Runs
// on the main thread before the page can call any command; it needs no display.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/app_info.hpp"
#include "app/auto_connect.hpp"
#include "app/console.hpp"
#include "app/ports.hpp"
#include "app/runtime.hpp"
#include "app/timings.hpp"
#include "base/result.hpp"
#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib {

using halvex_core::Result;

// The port the hook server tries first (then the ten after it). The configured portPreference is
// stored but never used for this.
inline constexpr std::uint16_t kHookServerPort = 25679;

// The per-user configuration directory older versions kept config.json and their themes in:
// $XDG_CONFIG_HOME/<kAppId> when that variable holds an absolute path, else
// ~/.config/<kAppId>; "无法确定用户家目录" when neither can be determined.
[[nodiscard]] storage::StorageResult<std::filesystem::path> legacy_config_dir(
    const storage::Environment& env);

// Builds the tray on the main thread, given the handle its menu acts on. An error text means the
// desktop offers no tray (no indicator library, no tray host): start-up logs it and goes on.
using TrayFactory = std::function<Result<std::shared_ptr<Tray>, TrayUnavailable>(
    const std::shared_ptr<AppHandle>&)>;

// Installs the process-wide logging with the log directory, or without one when it could not be
// made. Its outcome is not examined.
using LoggingInstaller = std::function<void(const std::optional<std::filesystem::path>& log_dir)>;

// logging::init with the directory and the level filter "info".
void install_logging(const std::optional<std::filesystem::path>& log_dir);

struct SetupInputs {
  storage::Environment environment;
  Ports ports;
  // Empty: the desktop has no tray.
  TrayFactory tray;
  // Makes the light's session once the handle exists, whose auto-connect then connects the
  // remembered light; empty: there is no session and nothing is connected.
  DeviceSessionMaker device_session{};
  Timings timings{};
  LoggingInstaller logging = install_logging;
  // Where the start-up's one-line reports go.
  ConsoleLine console = print_to_stderr;
  // The hook server's first port; tests give a free one.
  std::uint16_t hook_port = kHookServerPort;
};

// Why start-up stopped: no configuration directory, a failed migration of the old configuration,
// a data home that cannot be created, or a built-in theme that does not load. The host prints
// "Failed to setup app: {}" with the text and exits with a non-zero status.
struct SetupError {
  std::string text;
  std::string display() const { return text; }
  friend bool operator==(const SetupError&, const SetupError&) = default;
};

// Runs the start-up on the calling (main) thread: logging, the old configuration carried over, the
// data home, config.json, the shared state with the active theme and the bearer token, the device
// holder and the engine on the runtime, the business-state forwarder, the login-item calibration,
// the application state, the hook-server task, the tray and its first lines, and the auto-connect
// of the remembered light. Tasks run on `runtime`, which must outlive them; the tray's first
// updates are posted, never awaited.
[[nodiscard]] Result<std::shared_ptr<AppHandle>, SetupError> setup(Runtime& runtime,
                                                                   SetupInputs inputs);

}  // namespace halvex_lib
