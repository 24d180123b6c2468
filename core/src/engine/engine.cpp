#include "engine/engine.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <fmt/format.h>
#include <mutex>
#include <utility>

#include "arbiter/arbiter.hpp"
#include "logging/logging.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_core::engine {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::logger("halvex_core::engine");
  return logger;
}

// Held while an event is applied, compiled and queued, and while theme activation compiles and
// queues: the order of scenes in the queue then follows the order of the state changes.
std::mutex& scene_order_mutex() {
  static std::mutex mutex;
  return mutex;
}

// What the light made of a SET_SCENE: accepted (or too short to say), or rejected with a result.
using SceneAnswer = std::expected<std::optional<protocol::ResultCode>, EngineError>;

asio::awaitable<SceneAnswer> send_scene(const transport::Transport& transport,
                                        protocol::OutputScene scene) {
  const protocol::OutputScene wire = make_wire_copy(scene);
  auto sending = transport.set_scene(wire);
  transport::Reply reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(EngineError::transport(std::move(reply.error())));
  const auto answer = protocol::parse_set_scene_response(reply->payload);
  if (!answer || answer->result.is_ok()) co_return std::optional<protocol::ResultCode>{};
  log().warn(fmt::format("SET_SCENE 被设备拒绝: {}", answer->result.display()),
             {logging::Field{"wire_scene", protocol::debug_string(wire)}});
  co_return std::optional<protocol::ResultCode>{answer->result};
}

// A preview reports a rejection to its caller instead of counting it as done.
asio::awaitable<std::expected<void, EngineError>> send_preview(const transport::Transport& transport,
                                                               protocol::OutputScene scene) {
  auto sending = send_scene(transport, std::move(scene));
  SceneAnswer answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (*answer) co_return std::unexpected(EngineError::rejected(**answer));
  co_return std::expected<void, EngineError>{};
}

// Queued scenes are sent strictly in order, one exchange at a time, none merged or retried.
asio::awaitable<void> engine_task(hook_server::SceneQueue::Receiver rx, transport::Transport transport) {
  for (;;) {
    auto receiving = rx.receive();
    std::optional<protocol::OutputScene> scene = co_await std::move(receiving);
    if (!scene) co_return;  // the scene queue has closed
    auto sending = transport_set_scene(transport, std::move(*scene));
    std::expected<void, EngineError> sent = co_await std::move(sending);
    if (!sent) log().error(fmt::format("SCENE 下发失败: {}", sent.error().display()));
  }
}

void report_engine_task_end(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log().error(fmt::format("engine 任务异常结束: {}", e.what()));
  } catch (...) {
    log().error("engine 任务异常结束");
  }
}

std::expected<void, EngineError> queue_scene(SharedState& shared, protocol::OutputScene scene) {
  auto queued = shared.send_outbound(std::move(scene));
  if (!queued) return std::unexpected(EngineError::state(std::move(queued.error())));
  return {};
}

}  // namespace

std::expected<bool, EngineError> process_event(SharedState& shared, std::string_view source,
                                               std::string_view state,
                                               const std::optional<std::string>& session,
                                               std::optional<std::uint64_t> ts) {
  std::lock_guard order(scene_order_mutex());
  const std::uint64_t now = shared.now_ms();

  // The theme lock is released before the arbiter's is taken; a theme swapped in between leaves
  // this event with the old theme's hold.
  auto hold = shared.theme.read([&](const hook_server::ThemeHandle& theme) -> std::optional<std::uint64_t> {
    if (!theme) return std::nullopt;
    const auto entry = theme->states.find(state);
    if (entry == theme->states.end()) return std::nullopt;
    return entry->second.hold_ms;
  });
  if (!hold) return std::unexpected(EngineError::state(kThemeLockBroken));

  const arbiter::HookEvent event{std::string(source), std::string(state), session, ts.value_or(now)};
  auto applied = shared.arbiter.write([&](arbiter::Arbiter& arbiter) { return arbiter.apply(event, *hold, now); });
  if (!applied) return std::unexpected(EngineError::state(kArbiterLockBroken));
  if (!applied->changed) return false;

  auto scene = compile_current(shared);
  if (!scene) return std::unexpected(std::move(scene.error()));
  auto queued = queue_scene(shared, std::move(*scene));
  if (!queued) return std::unexpected(std::move(queued.error()));
  return true;
}

std::expected<protocol::OutputScene, EngineError> compile_current(const SharedState& shared) {
  auto state = shared.arbiter.read([](const arbiter::Arbiter& arbiter) { return arbiter.current().state; });
  if (!state) return std::unexpected(EngineError::state(kArbiterLockBroken));
  auto theme = shared.theme.get();
  if (!theme) return std::unexpected(EngineError::state(kThemeLockBroken));
  if (!*theme) return protocol::OutputScene{};

  auto scene = theme::compile_state(**theme, *state);
  if (scene) return std::move(*scene);
  if (scene.error().kind == theme::ThemeError::Kind::Unmapped) return protocol::OutputScene{};
  return std::unexpected(EngineError::theme(std::move(scene.error())));
}

std::expected<void, EngineError> push_current_scene(SharedState& shared) {
  std::lock_guard order(scene_order_mutex());
  auto scene = compile_current(shared);
  if (!scene) return std::unexpected(std::move(scene.error()));
  return queue_scene(shared, std::move(*scene));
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

asio::awaitable<std::expected<void, EngineError>> transport_set_scene(const transport::Transport& transport,
                                                                      protocol::OutputScene scene) {
  auto sending = send_scene(transport, std::move(scene));
  SceneAnswer answer = co_await std::move(sending);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::expected<void, EngineError>{};
}

Engine::Engine(const asio::any_io_executor& executor, std::shared_ptr<SharedState> shared,
               std::shared_ptr<transport::TransportIo> io,
               std::optional<std::chrono::milliseconds> response_timeout)
    : m_shared(std::move(shared)), m_transport(executor, std::move(io), response_timeout) {
  asio::co_spawn(executor, engine_task(m_shared->outbound_rx(), m_transport), report_engine_task_end);
}

asio::awaitable<std::expected<void, EngineError>> Engine::preview(std::string state) const {
  auto theme = m_shared->theme.get();
  if (!theme) co_return std::unexpected(EngineError::state(kThemeLockBroken));
  if (!*theme) co_return std::unexpected(EngineError::state(kNoThemeLoaded));
  auto scene = theme::compile_state(**theme, state);
  if (!scene) co_return std::unexpected(EngineError::theme(std::move(scene.error())));
  auto sending = send_preview(m_transport, std::move(*scene));
  std::expected<void, EngineError> sent = co_await std::move(sending);
  co_return sent;
}

asio::awaitable<std::expected<void, EngineError>> Engine::preview_theme(theme::ThemeFile theme,
                                                                        std::string state) const {
  auto valid = theme::validate(theme);
  if (!valid) co_return std::unexpected(EngineError::theme(std::move(valid.error())));
  auto scene = theme::compile_state(theme, state);
  if (!scene) co_return std::unexpected(EngineError::theme(std::move(scene.error())));
  auto sending = send_preview(m_transport, std::move(*scene));
  std::expected<void, EngineError> sent = co_await std::move(sending);
  co_return sent;
}

asio::awaitable<std::expected<void, EngineError>> Engine::resync() const {
  auto scene = compile_current(*m_shared);
  if (!scene) co_return std::unexpected(std::move(scene.error()));
  auto sending = transport_set_scene(m_transport, std::move(*scene));
  std::expected<void, EngineError> sent = co_await std::move(sending);
  co_return sent;
}

asio::awaitable<std::expected<void, EngineError>> Engine::reset_outputs() const {
  const std::uint64_t now = m_shared->now_ms();
  auto reset = m_shared->arbiter.write([&](arbiter::Arbiter& arbiter) { arbiter.reset(now); });
  if (!reset) co_return std::unexpected(EngineError::state(kArbiterLockBroken));
  auto sending = m_transport.reset_outputs();
  transport::Reply reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(EngineError::transport(std::move(reply.error())));
  co_return std::expected<void, EngineError>{};
}

}  // namespace halvex_core::engine
