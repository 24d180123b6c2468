#include "engine/engine.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "arbiter/arbiter.hpp"
#include "async/spawn.hpp"
#include "base/display.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "logging/logging.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_core::engine {

namespace {

constexpr logging::Logger log{"halvex_core::engine"};

// What the light made of a SET_SCENE: accepted (or too short to say), or rejected with a result.
using SceneAnswer = Result<std::optional<protocol::ResultCode>, EngineError>;

[[nodiscard]] asio::awaitable<SceneAnswer> send_scene(const transport::Transport& transport,
                                                      protocol::OutputScene scene) {
  const protocol::OutputScene wire = make_wire_copy(scene);
  transport::Reply reply = co_await transport.set_scene(wire);
  if (!reply) co_return std::unexpected(EngineError::transport(std::move(reply.error())));
  const auto answer = protocol::parse_set_scene_response(reply->payload);
  if (!answer || answer->result.is_ok()) co_return std::optional<protocol::ResultCode>{};
  log.write(logging::Level::Warn,
            {logging::field("wire_scene", [&] { return protocol::debug_string(wire); })},
            "SET_SCENE 被设备拒绝: {}", answer->result);
  co_return std::optional<protocol::ResultCode>{answer->result};
}

// A preview reports a rejection to its caller instead of counting it as done.
[[nodiscard]] asio::awaitable<Result<void, EngineError>> send_preview(
    const transport::Transport& transport, protocol::OutputScene scene) {
  SceneAnswer answer = co_await send_scene(transport, std::move(scene));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (*answer) co_return std::unexpected(EngineError::rejected(**answer));
  co_return Result<void, EngineError>{};
}

// Queued scenes are sent strictly in order, one exchange at a time, none merged or retried.
asio::awaitable<void> engine_task(state::SceneQueue::Receiver rx, transport::Transport transport) {
  for (;;) {
    std::optional<protocol::OutputScene> scene = co_await rx.receive();
    if (!scene) co_return;  // the scene queue has closed
    Result<void, EngineError> sent = co_await transport_set_scene(transport, std::move(*scene));
    if (!sent) log.error("SCENE 下发失败: {}", sent.error());
  }
}

[[nodiscard]] Result<void, EngineError> queue_scene(SharedState& shared,
                                                    protocol::OutputScene scene) {
  if (!shared.send_outbound(std::move(scene)))
    return std::unexpected(EngineError::state(kSceneQueueClosed));
  return {};
}

}  // namespace

Result<bool, EngineError> process_event(SharedState& shared, std::string_view source,
                                        std::string_view state,
                                        const std::optional<std::string>& session,
                                        std::optional<std::uint64_t> ts) {
  std::lock_guard order(shared.scene_order);
  const std::uint64_t now = shared.now_ms();

  // The theme lock is released before the arbiter's is taken; a theme swapped in between leaves
  // this event with the old theme's hold.
  auto hold =
      shared.theme.read([&](const state::ThemeHandle& theme) -> std::optional<std::uint64_t> {
        if (!theme) return std::nullopt;
        const auto entry = theme->states.find(state);
        if (entry == theme->states.end()) return std::nullopt;
        return entry->second.hold_ms;
      });
  if (!hold) return std::unexpected(EngineError::state(kThemeLockBroken));

  const arbiter::HookEvent event{std::string(source), std::string(state), session,
                                 ts.value_or(now)};
  auto applied = shared.arbiter.write(
      [&](arbiter::Arbiter& arbiter) { return arbiter.apply(event, *hold, now); });
  if (!applied) return std::unexpected(EngineError::state(kArbiterLockBroken));
  if (!applied->changed) return false;

  auto scene = TRY(compile_current(shared));
  TRY(queue_scene(shared, std::move(scene)));
  return true;
}

Result<protocol::OutputScene, EngineError> compile_current(const SharedState& shared) {
  auto state =
      shared.arbiter.read([](const arbiter::Arbiter& arbiter) { return arbiter.current().state; });
  if (!state) return std::unexpected(EngineError::state(kArbiterLockBroken));
  auto theme = shared.theme.get();
  if (!theme) return std::unexpected(EngineError::state(kThemeLockBroken));
  if (!*theme) return protocol::OutputScene{};

  auto scene = theme::compile_state(**theme, *state);
  if (scene) return std::move(*scene);
  if (scene.error().kind == theme::ThemeError::Kind::Unmapped) return protocol::OutputScene{};
  return std::unexpected(EngineError::theme(std::move(scene.error())));
}

Result<void, EngineError> push_current_scene(SharedState& shared) {
  std::lock_guard order(shared.scene_order);
  auto scene = TRY(compile_current(shared));
  return queue_scene(shared, std::move(scene));
}

protocol::OutputScene make_wire_copy(const protocol::OutputScene& scene) {
  protocol::OutputScene wire = scene;
  for (auto& led : wire.leds) {
    if (led.brightness == 0) led.brightness = 1;
  }
  for (auto& segment : wire.buzzer.segments) {
    if (segment.frequency_hz == 0) {
      segment.volume = 0;
    } else if (segment.volume == 0) {
      segment.volume = 1;
    }
  }
  return wire;
}

asio::awaitable<Result<void, EngineError>> transport_set_scene(
    const transport::Transport& transport, protocol::OutputScene scene) {
  SceneAnswer answer = co_await send_scene(transport, std::move(scene));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Result<void, EngineError>{};
}

Engine::Engine(const asio::any_io_executor& executor, std::shared_ptr<SharedState> shared,
               std::shared_ptr<transport::TransportIo> io,
               std::optional<std::chrono::milliseconds> response_timeout)
    : m_shared(std::move(shared)), m_transport(executor, std::move(io), response_timeout) {
  async::spawn_logged(executor, engine_task(m_shared->outbound_rx(), m_transport), log,
                      "engine task");
}

asio::awaitable<Result<void, EngineError>> Engine::preview(std::string state) const {
  auto theme = m_shared->theme.get();
  if (!theme) co_return std::unexpected(EngineError::state(kThemeLockBroken));
  if (!*theme) co_return std::unexpected(EngineError::state(kNoThemeLoaded));
  auto scene = theme::compile_state(**theme, state);
  if (!scene) co_return std::unexpected(EngineError::theme(std::move(scene.error())));
  Result<void, EngineError> sent = co_await send_preview(m_transport, std::move(*scene));
  co_return sent;
}

asio::awaitable<Result<void, EngineError>> Engine::preview_theme(theme::ThemeFile theme,
                                                                 std::string state) const {
  auto valid = theme::validate(theme);
  if (!valid) co_return std::unexpected(EngineError::theme(std::move(valid.error())));
  auto scene = theme::compile_state(theme, state);
  if (!scene) co_return std::unexpected(EngineError::theme(std::move(scene.error())));
  Result<void, EngineError> sent = co_await send_preview(m_transport, std::move(*scene));
  co_return sent;
}

asio::awaitable<Result<void, EngineError>> Engine::resync() const {
  auto scene = compile_current(*m_shared);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  Result<void, EngineError> sent = co_await transport_set_scene(m_transport, std::move(*scene));
  co_return sent;
}

asio::awaitable<Result<void, EngineError>> Engine::reset_outputs() const {
  const std::uint64_t now = m_shared->now_ms();
  auto reset = m_shared->arbiter.write([&](arbiter::Arbiter& arbiter) { arbiter.reset(now); });
  if (!reset) co_return std::unexpected(EngineError::state(kArbiterLockBroken));
  transport::Reply reply = co_await m_transport.reset_outputs();
  if (!reply) co_return std::unexpected(EngineError::transport(std::move(reply.error())));
  co_return Result<void, EngineError>{};
}

}  // namespace halvex_core::engine
