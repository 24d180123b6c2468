#include "commands/config_commands.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/app_handle.hpp"
#include "app/app_info.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "commands/command_bodies.hpp"
#include "hook_server/handlers.hpp"
#include "storage/runtime_file.hpp"
#include "storage/runtime_token.hpp"
#include "theme/builtin.hpp"

namespace halvex_lib::commands {
namespace {

using halvex_core::async::LockPoisoned;
using halvex_core::config::AppConfig;

// Unix milliseconds of the wall clock; 0 while the clock stands before the epoch.
// The token step: the configured token as given, the effective one (given, or a fresh one for the
// empty text) into the hook API's check, into AppState and into runtime.json. The locks are taken
// one after the other in this order only; runtime.json is written only while a hook server is
// registered, with its bound port, so that the adapter never sends the token to a port that
// another program may hold.
Result<void, AppError> apply_token(AppHandle& app, AppConfig& config, const std::string& token) {
  config.token = token;
  std::string effective = token;
  if (effective.empty()) {
    try {
      effective = storage::runtime_token();
    } catch (const std::system_error& error) {
      return std::unexpected(internal(error.what()));
    }
  }
  auto& shared = *app.state().shared;
  if (!shared.token.set(effective))
    return std::unexpected(internal(LockPoisoned{}, LockName::Token));
  if (!app.state().runtime_token.set(effective)) {
    return std::unexpected(internal(LockPoisoned{}, LockName::RuntimeToken));
  }
  // The port is read under the runtime-file lock: the hook-server task publishes its port before
  // it takes this lock to write the file with the token it then reads, so one of the two writes
  // carries the new token whichever comes first.
  const auto held = storage::lock_runtime_file();
  const auto port = app.hook_port();
  if (!port) return {};
  auto written =
      storage::write_runtime(held, app.environment(), *port, effective, shared.version, now_ms());
  if (!written) return std::unexpected(internal(written.error()));
  return {};
}

Result<AppConfig, AppError> apply_patch(AppHandle& app, AppConfig& config,
                                        const ConfigPatch& patch) {
  if (patch.token) TRY(apply_token(app, config, *patch.token));
  if (patch.autostart) {
    // Called even when the state does not change, so the login item is put right if it drifted.
    auto switched = *patch.autostart ? app.login_item().enable() : app.login_item().disable();
    if (!switched) {
      return std::unexpected(
          AppError::autostart_failed(fmt::format("开机自启设置失败: {}", switched.error().text)));
    }
    config.autostart = *patch.autostart;
  }
  if (patch.badge_orientation) {
    const std::string& orientation = *patch.badge_orientation;
    const bool horizontal = orientation == "horizontal";
    const bool vertical = orientation == "vertical";
    if (!horizontal && !vertical) {
      return std::unexpected(
          AppError::bad_request(fmt::format("badgeOrientation 非法: {}", orientation)));
    }
    config.badge_orientation = orientation;
    // The tray hands the marks to the main thread without waiting: the main thread may itself be
    // waiting for the configuration lock held here.
    if (auto tray = app.tray()) tray->set_orientation_marks(horizontal, vertical);
  }
  if (patch.theme_mode) {
    const std::string& mode = *patch.theme_mode;
    if (mode != "light" && mode != "dark" && mode != "system") {
      return std::unexpected(AppError::bad_request(fmt::format("themeMode 非法: {}", mode)));
    }
    config.theme_mode = mode;
  }
  TRY(persist_config(app, config));
  emit_json(app.events(), "config-changed", config.to_json_value());
  return config;
}

CommandResult get_config_body(AppHandle& app, const CommandArgs&) {
  auto config = TRY(get_config(app));
  return config.to_json_value();
}

CommandResult get_app_state_body(AppHandle& app, const CommandArgs&) {
  return get_app_state(*app.state().shared).to_json();
}

asio::awaitable<CommandResult> update_config_body(std::shared_ptr<AppHandle> app,
                                                  CommandArgs args) {
  auto updated = update_config(*app, args.config_patch("patch"));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  co_return updated->to_json_value();
}

}  // namespace

Result<void, AppError> persist_config(AppHandle& app, const AppConfig& config) {
  auto saved = app.save_config(config);
  if (!saved) return std::unexpected(internal(saved.error()));
  return {};
}

Result<AppConfig, AppError> get_config(AppHandle& app) {
  auto config = app.state().config.get();
  if (!config) return std::unexpected(internal(LockPoisoned{}, LockName::Config));
  return std::move(*config);
}

Result<AppConfig, AppError> update_config(AppHandle& app, const ConfigPatch& patch) {
  if (patch.port_preference)
    return std::unexpected(AppError::bad_request("服务端口由 Halvex 自动管理"));
  // Failures come back as values, so the lock is released unpoisoned on every path.
  auto outcome =
      app.state().config.write([&](AppConfig& config) { return apply_patch(app, config, patch); });
  if (!outcome) return std::unexpected(internal(LockPoisoned{}, LockName::Config));
  return std::move(*outcome);
}

nlohmann::ordered_json AppStateSnapshot::to_json() const {
  nlohmann::ordered_json value;
  value["service"] = halvex_core::hook_server::to_json(service);
  value["device"] = halvex_core::hook_server::to_json(device);
  value["business"] = halvex_core::hook_server::to_json(business);
  value["themes"] = themes;
  value["activeTheme"] = active_theme;
  return value;
}

AppStateSnapshot get_app_state(const halvex_core::state::SharedState& shared) {
  auto status = halvex_core::hook_server::status_snapshot(shared);
  AppStateSnapshot snapshot{std::move(status.service),
                            std::move(status.device),
                            std::move(status.business),
                            halvex_core::theme::builtin_theme_names(),
                            {}};
  // Read again, on its own: a theme activated meanwhile may show here and not in `business`.
  snapshot.active_theme = shared.theme_name.get().value_or(std::string());
  return snapshot;
}

void plug_config_commands(CommandBodies& bodies) {
  bodies.plug_sync("get_config", get_config_body);
  bodies.plug_sync("get_app_state", get_app_state_body);
  bodies.plug_async("update_config", update_config_body);
}

}  // namespace halvex_lib::commands
