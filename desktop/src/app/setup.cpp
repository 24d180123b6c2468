#include "app/setup.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/forwarder.hpp"
#include "app/hook_server_task.hpp"
#include "app/log.hpp"
#include "async/spawn.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "ble/device_io.hpp"
#include "config/config_file.hpp"
#include "engine/engine.hpp"
#include "hook_server/shared_state.hpp"
#include "logging/logging.hpp"
#include "storage/data_home.hpp"
#include "storage/leftovers.hpp"
#include "storage/migration.hpp"
#include "storage/runtime_token.hpp"
#include "storage/theme_library.hpp"
#include "storage/xdg.hpp"
#include "theme/builtin.hpp"
#include "theme/load.hpp"
#include "toolchain/service/toolchain_service.hpp"

namespace halvex_lib {

namespace {

namespace fs = std::filesystem;
using halvex_core::config::AppConfig;
using halvex_core::hook_server::SharedState;
using halvex_core::theme::ThemeFile;

SetupError storage_failure(const storage::StorageError& error) {
  return SetupError{error.display()};
}

// The theme named in the configuration: a built-in one of that name, else the stored file of that
// name, loaded and validated; nothing when neither loads. A name outside the name rule is never
// joined into a path.
std::optional<ThemeFile> load_configured_theme(const fs::path& home, const std::string& name) {
  if (auto builtin = halvex_core::theme::load_builtin(name)) return builtin;
  const auto path = storage::stored_theme_path(home, name);
  if (!path) return std::nullopt;
  auto text = storage::read_theme_text(*path);
  if (!text) return std::nullopt;
  auto loaded = halvex_core::theme::load(*text);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

// The login item found in the system wins over the stored `autostart`, in memory only: the file
// keeps its value until a command saves the configuration.
void calibrate_autostart(LoginItem& login_item, AppConfig& config, const ConsoleLine& console) {
  login_item.repoint_stale_entry();
  const auto enabled = login_item.is_enabled();
  if (!enabled) {
    console(fmt::format("autostart 校准失败（保留本地缓存）: {}", enabled.error().display()));
    return;
  }
  if (*enabled == config.autostart) return;
  const bool os_enabled = *enabled;
  const bool cached = config.autostart;
  log.info("autostart 校准：以 OS 登录项为准",
           {halvex_core::logging::field("os_enabled", os_enabled),
            halvex_core::logging::field("cached", cached)});
  config.autostart = os_enabled;
}

// The tray, when the desktop has one, and its first lines. The tray hands its
// updates to the main thread, so the configuration's read lock is held only while they are posted.
void build_tray(const std::shared_ptr<AppHandle>& app, const TrayFactory& factory) {
  if (!factory) {
    log.warn("托盘不可用，程序在没有托盘的情况下继续运行");
    return;
  }
  auto built = factory(app);
  if (!built || !*built) {
    const std::string reason = built ? std::string("no tray") : built.error().display();
    log.warn("托盘不可用，程序在没有托盘的情况下继续运行: {}", reason);
    return;
  }
  app->set_tray(*built);
  const std::shared_ptr<Tray> tray = *built;
  ignore_result(app->state().config.read([&](const AppConfig& config) {
    tray->set_theme_line(fmt::format("当前主题：{}", config.active_theme));
    tray->set_orientation_marks(config.badge_orientation == "horizontal",
                                config.badge_orientation == "vertical");
  }),
                "a poisoned configuration lock leaves the tray's first lines unset");
}

Result<std::shared_ptr<AppHandle>, SetupError> run_setup(Runtime& runtime, SetupInputs& in) {
  const storage::Environment& env = in.environment;

  // Logging, with its directory when that can be made; neither failure is reported.
  std::optional<fs::path> log_dir;
  if (auto dir = storage::logs_dir(env)) log_dir = std::move(*dir);
  if (in.logging) in.logging(log_dir);

  // The configuration of older versions carried over, then the data home.
  auto legacy = legacy_config_dir(env);
  if (!legacy) return std::unexpected(storage_failure(legacy.error()));
  if (auto migrated = storage::migrate_legacy_config(env, *legacy); !migrated) {
    return std::unexpected(storage_failure(migrated.error()));
  }
  auto home = storage::ensure_home(env);
  if (!home) return std::unexpected(storage_failure(home.error()));
  storage::sweep_temp_files(*home);

  // config.json; its warnings are console lines, not log records. The file object stays in the
  // handle: it remembers whether the file was unreadable and must be kept aside at the first save.
  auto config_file = std::make_unique<halvex_core::config::ConfigFile>(*home / "config.json");
  auto loaded = config_file->load();
  if (loaded.warning) in.console(fmt::format("config: {}", *loaded.warning));
  AppConfig config = std::move(loaded.config);

  // The shared state with the active theme; the configured name stays also when the default
  // theme stands in for it.
  auto shared = SharedState::create(std::string(kAppVersion), now_ms);
  auto theme = load_configured_theme(*home, config.active_theme);
  if (!theme) theme = halvex_core::theme::load_builtin(halvex_core::hook_server::kDefaultThemeName);
  if (!theme) return std::unexpected(SetupError{"内置 default 主题必须合法"});
  ignore_result(shared->theme.set(std::make_shared<const ThemeFile>(std::move(*theme))),
                "a lock made a moment ago is not poisoned");
  ignore_result(shared->theme_name.set(config.active_theme),
                "a lock made a moment ago is not poisoned");

  // The bearer token: the configured one, else a new one for this run that is never saved.
  std::string token = config.token;
  if (token.empty()) token = storage::runtime_token();
  ignore_result(shared->token.set(token), "a lock made a moment ago is not poisoned");

  // The device holder (empty) and the engine, whose task starts on the runtime.
  auto device_io = halvex_core::ble::DeviceIo::create(in.timings.device_poll);
  auto engine = std::make_unique<halvex_core::engine::Engine>(runtime.executor(), shared, device_io,
                                                              in.timings.transport_response);

  calibrate_autostart(*in.ports.login_item, config, in.console);

  // The application state, complete before any task that looks it up starts.
  auto toolchain = toolchain::make_toolchain_service(env, runtime.blocking_executor());
  AppHandle::Parts parts{
      .environment = env,
      .ports = std::move(in.ports),
      .executor = runtime.executor(),
      .blocking_executor = runtime.blocking_executor(),
      .timings = in.timings,
      .config_file = std::move(config_file),
      .state = {.shared = shared,
                .engine = std::move(engine),
                .device_io = std::move(device_io),
                .config = std::move(config),
                .runtime_token = std::move(token),
                .toolchain = std::move(toolchain)},
  };
  auto app = std::make_shared<AppHandle>(std::move(parts));

  // The forwarder announces through the handle; its first look comes a whole period after this.
  halvex_core::async::spawn_logged(app->executor(), forward_business_state(app, shared), log,
                                   "business-state forwarder");

  // The hook server, always from the fixed port.
  halvex_core::async::spawn_logged(
      app->executor(), start_hook_server(app, in.hook_port, in.console), log, "hook server start");

  build_tray(app, in.tray);

  // The remembered light (a broken lock counts as none).
  auto remembered = app->state()
                        .config.read([](const AppConfig& c) { return c.remembered_device; })
                        .value_or(std::nullopt);
  if (in.device_session) {
    const AutoConnect auto_connect = in.device_session(app);
    halvex_core::async::spawn_logged(app->executor(), auto_connect(std::move(remembered)), log,
                                     "auto-connect");
  }
  return app;
}

}  // namespace

storage::StorageResult<std::filesystem::path> legacy_config_dir(const storage::Environment& env) {
  return TRY(storage::xdg_config_home(env)) / kAppId;
}

void install_logging(const std::optional<std::filesystem::path>& log_dir) {
  ignore_result(halvex_core::logging::init(log_dir, "info"),
                "start-up goes on without a log file and says nothing of it");
}

Result<std::shared_ptr<AppHandle>, SetupError> setup(Runtime& runtime, SetupInputs inputs) {
  if (!inputs.console) inputs.console = print_to_stderr;
  const Ports& p = inputs.ports;
  // Checked before any step runs: the login item is used before the handle checks the rest.
  if (!p.events || !p.main_thread || !p.dialogs || !p.login_item || !p.url_opener || !p.process ||
      !p.central_opener) {
    return std::unexpected(SetupError{"a port of the desktop is missing"});
  }
  try {
    return run_setup(runtime, inputs);
  } catch (const std::exception& e) {
    // No random source for the token, or no memory: start-up cannot go on.
    return std::unexpected(SetupError{e.what()});
  }
}

}  // namespace halvex_lib
