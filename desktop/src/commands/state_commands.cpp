#include "commands/state_commands.hpp"

#include "app/app_handle.hpp"
#include "arbiter/arbiter.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "commands/command_bodies.hpp"
#include "engine/engine.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {
namespace {

using EngineResult = Result<void, halvex_core::engine::EngineError>;

CommandResult trigger_state_body(AppHandle& app, const CommandArgs& args) {
  // `meta` is read by the argument reader and not used.
  return TRY(trigger_state(*app.state().shared, args.text("state")));
}

asio::awaitable<CommandResult> preview_scene_body(std::shared_ptr<AppHandle> app,
                                                  CommandArgs args) {
  // `theme` names the theme the page shows; the active theme plays whatever it says.
  std::string state = args.text("state");
  std::optional<std::string> content = args.optional_text("content");
  auto played = co_await preview_scene(std::move(app), std::move(state), std::move(content));
  if (!played) co_return std::unexpected(std::move(played.error()));
  co_return nullptr;
}

asio::awaitable<CommandResult> reset_outputs_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto reset = co_await reset_outputs(std::move(app));
  if (!reset) co_return std::unexpected(std::move(reset.error()));
  co_return nullptr;
}

}  // namespace

Result<bool, AppError> trigger_state(halvex_core::state::SharedState& shared,
                                     std::string_view state) {
  auto changed =
      halvex_core::engine::process_event(shared, "manual", state, std::nullopt, std::nullopt);
  if (!changed) return std::unexpected(internal(changed.error()));
  return *changed;
}

asio::awaitable<Result<void, AppError>> preview_scene(std::shared_ptr<AppHandle> app,
                                                      std::string state,
                                                      std::optional<std::string> content) {
  const bool connected = co_await app->state().device_io->is_connected();
  if (!connected) {
    co_return std::unexpected(AppError::device_not_connected("请先连接设备后再试听灯效"));
  }
  const auto& engine = *app->state().engine;
  EngineResult played;
  if (content) {
    auto draft = halvex_core::theme::load(*content);
    if (!draft) {
      co_return std::unexpected(AppError::theme_invalid(draft.error().display()));
    }
    played = co_await engine.preview_theme(std::move(*draft), std::move(state));
  } else {
    played = co_await engine.preview(std::move(state));
  }
  if (!played) co_return std::unexpected(internal(played.error()));
  co_return Result<void, AppError>{};
}

asio::awaitable<Result<void, AppError>> reset_outputs(std::shared_ptr<AppHandle> app) {
  EngineResult reset = co_await app->state().engine->reset_outputs();
  if (!reset) co_return std::unexpected(internal(reset.error()));
  emit_json(app->events(), "business-state-changed", reset_state_payload());
  co_return Result<void, AppError>{};
}

nlohmann::ordered_json reset_state_payload() {
  nlohmann::ordered_json payload;
  payload["state"] = halvex_core::arbiter::kIdle;
  return payload;
}

void plug_state_commands(CommandBodies& bodies) {
  bodies.plug_sync("trigger_state", trigger_state_body);
  bodies.plug_async("preview_scene", preview_scene_body);
  bodies.plug_async("reset_outputs", reset_outputs_body);
}

}  // namespace halvex_lib::commands
