#include "commands/theme_activation.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "async/spawn.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "commands/command_bodies.hpp"
#include "commands/config_commands.hpp"
#include "commands/log.hpp"
#include "engine/engine.hpp"
#include "storage/data_home.hpp"
#include "storage/theme_library.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {
namespace {

using halvex_core::async::LockPoisoned;
using halvex_core::hook_server::SharedState;
using storage::builtin_theme_content;
using storage::read_theme_text;
using storage::stored_theme_path;

AppError missing_theme(std::string_view name) {
  return AppError::theme_invalid(fmt::format("主题不存在: {}", name));
}

// The document text of a built-in or stored theme.
Result<std::string, AppError> find_theme_text(AppHandle& app, std::string_view name) {
  if (auto builtin = builtin_theme_content(name)) return std::string(*builtin);
  // Checked before the data home is even looked at: no path is built from a name off the rule.
  if (!halvex_core::theme::is_valid_name(name)) return std::unexpected(missing_theme(name));
  auto home = storage::ensure_home(app.environment());
  if (!home) return std::unexpected(AppError::theme_invalid(home.error().display()));
  const auto path = stored_theme_path(*home, name);
  if (!path) return std::unexpected(missing_theme(name));
  auto text = read_theme_text(*path);
  if (!text) return std::unexpected(missing_theme(name));
  return std::move(*text);
}

// Queues the current state's scene; what fails is dropped, as a later state change or resync
// sends the scene again.
asio::awaitable<void> push_scene(std::shared_ptr<SharedState> shared) {
  ignore_result(halvex_core::engine::push_current_scene(*shared),
                "a later state change or resync sends the scene again");
  co_return;
}

CommandResult set_active_theme_body(AppHandle& app, const CommandArgs& args) {
  TRY(set_active_theme(app, args.text("name")));
  return nullptr;
}

}  // namespace

Result<void, AppError> set_active_theme(AppHandle& app, std::string_view name) {
  const std::string text = TRY(find_theme_text(app, name));
  auto loaded = halvex_core::theme::load(text);
  if (!loaded) return std::unexpected(AppError::theme_invalid(loaded.error().display()));

  // One lock at a time, in the order theme, theme name, configuration, arbiter.
  auto& shared = app.state().shared;
  auto document = std::make_shared<const halvex_core::theme::ThemeFile>(std::move(*loaded));
  if (!shared->theme.set(std::move(document))) {
    return std::unexpected(internal(LockPoisoned{}, LockName::Theme));
  }
  if (!shared->theme_name.set(std::string(name))) {
    return std::unexpected(internal(LockPoisoned{}, LockName::ThemeName));
  }
  auto saved = app.state().config.write([&](halvex_core::config::AppConfig& config) {
    config.active_theme = std::string(name);
    return persist_config(app, config);
  });
  if (saved && !*saved) return std::unexpected(std::move(saved->error()));

  emit_json(app.events(), "theme-changed", theme_changed_payload(name));
  if (auto tray = app.tray()) tray->set_theme_line(fmt::format("当前主题：{}", name));

  const auto state = shared->arbiter.read(
      [](const halvex_core::arbiter::Arbiter& arbiter) { return arbiter.current().state; });
  if (state && *state == halvex_core::arbiter::kIdle) return {};
  halvex_core::async::spawn_logged(app.executor(), push_scene(shared), log, "主题场景推送");
  return {};
}

nlohmann::ordered_json theme_changed_payload(std::string_view name) {
  nlohmann::ordered_json payload;
  payload["name"] = std::string(name);
  return payload;
}

void plug_theme_activation(CommandBodies& bodies) {
  bodies.plug_sync("set_active_theme", set_active_theme_body);
}

}  // namespace halvex_lib::commands
