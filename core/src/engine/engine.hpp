#pragma once
// The engine connects the business state to the light. Event processing runs the arbiter for an
// incoming state change and, when the state changed, compiles the new state with the active theme
// and queues the scene; the engine task sends queued scenes one at a time as SET_SCENE requests;
// and the device commands get direct operations that go past the queue: preview a state, resend
// the current state's scene, reset the outputs. Event processing never waits for the light.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "engine/engine_error.hpp"
#include "protocol/scene.hpp"
#include "state/shared_state.hpp"
#include "theme/theme_file.hpp"
#include "transport/transport.hpp"

namespace halvex_core::engine {

namespace asio = boost::asio;
using state::SharedState;

// Applies a state-change event and, when the business state changed, queues the new scene.
// Returns whether it changed. Apply, compile and queue run under one engine-wide lock (shared with
// `push_current_scene`), so that of two events processed at once the scene queued last is always
// the one of the state that won: the light cannot be left on a stale state. Synchronous, short.
[[nodiscard]] Result<bool, EngineError> process_event(SharedState& shared, std::string_view source,
                                                      std::string_view state,
                                                      const std::optional<std::string>& session,
                                                      std::optional<std::uint64_t> ts);

// The scene of the current business state under the active theme; the all-off scene when no
// theme is loaded or the theme does not map the state.
[[nodiscard]] Result<protocol::OutputScene, EngineError> compile_current(const SharedState& shared);

// Compiles the current state and queues its scene, under the same lock as event processing; for
// theme activation, whose scene must not overtake or be overtaken by an event's.
[[nodiscard]] Result<void, EngineError> push_current_scene(SharedState& shared);

// The copy of a scene that goes on the wire: an LED brightness of 0 becomes 1; a buzzer segment of
// 0 Hz gets volume 0, and a sounding segment with volume 0 gets volume 1.
[[nodiscard]] protocol::OutputScene make_wire_copy(const protocol::OutputScene& scene);

// One SET_SCENE exchange with the wire copy. A rejection by the light is logged and counts as
// success, as does a response too short to carry a result.
[[nodiscard]] asio::awaitable<Result<void, EngineError>> transport_set_scene(
    const transport::Transport& transport, protocol::OutputScene scene);

class Engine {
 public:
  // Creates the transport over `io`, takes the scene queue's receiving end from the shared state
  // (a second engine stops the program there) and starts the engine task on `executor`.
  // `response_timeout` is the transport's (500 ms when none is given).
  Engine(const asio::any_io_executor& executor, std::shared_ptr<SharedState> shared,
         std::shared_ptr<transport::TransportIo> io,
         std::optional<std::chrono::milliseconds> response_timeout = std::nullopt);

  // Plays the state's scene of the active theme; the business state is not touched. Fails when no
  // theme is loaded, when the theme does not map the state, and when the light rejects the scene.
  [[nodiscard]] asio::awaitable<Result<void, EngineError>> preview(std::string state) const;

  // Plays the state's scene of the given (unsaved) theme after validating it.
  [[nodiscard]] asio::awaitable<Result<void, EngineError>> preview_theme(theme::ThemeFile theme,
                                                                         std::string state) const;

  // Sends the current business state's scene again, as after attaching a light.
  [[nodiscard]] asio::awaitable<Result<void, EngineError>> resync() const;

  // Resets the business state to "IDLE" and asks the light to reset its outputs; the state stays
  // reset whatever the light answers.
  [[nodiscard]] asio::awaitable<Result<void, EngineError>> reset_outputs() const;

 private:
  std::shared_ptr<SharedState> m_shared;
  transport::Transport m_transport;
};

}  // namespace halvex_core::engine
