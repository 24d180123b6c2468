#pragma once
// SharedState: the one application-wide state that the hook server, the engine, the shell and the
// commands share by reference count. Each mutable member sits behind its own Guarded lock, held
// only for short sections that never take a second member lock and never suspend.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arbiter/arbiter.hpp"
#include "async/guarded.hpp"
#include "async/unbounded_queue.hpp"
#include "base/result.hpp"
#include "protocol/scene.hpp"
#include "state/device_snapshot.hpp"
#include "theme/theme_file.hpp"

namespace halvex_core::state {

// Unix milliseconds.
using ClockFn = std::function<std::uint64_t()>;

// A loaded theme document; shared and immutable, so readers copy the handle, not the document.
using ThemeHandle = std::shared_ptr<const theme::ThemeFile>;

using SceneQueue = async::UnboundedQueue<protocol::OutputScene>;

inline constexpr std::uint16_t kDefaultPort = 25679;
inline constexpr const char* kDefaultThemeName = "default";

// The shared state's failures.
struct StateError {
  enum class Kind { SceneQueueClosed };
  Kind kind = Kind::SceneQueueClosed;

  // "outbound 队列已关闭".
  std::string display() const;

  friend bool operator==(const StateError&, const StateError&) = default;
};

class SharedState {
 public:
  // The arbiter starts "IDLE" at the clock's current time (the clock is read once here).
  static std::shared_ptr<SharedState> create(std::string version, ClockFn clock);

  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  const std::string version;
  async::Guarded<arbiter::Arbiter> arbiter;
  async::Guarded<ThemeHandle> theme;  // empty: no theme loaded
  async::Guarded<std::string> theme_name;
  async::Guarded<DeviceSnapshot> device;
  async::Guarded<std::optional<std::string>> token;
  const ClockFn clock;
  // The scene queue towards the engine task. The receiving end is taken through `outbound_rx`.
  const SceneQueue::Sender outbound_sender;
  async::Guarded<std::optional<SceneQueue::Receiver>> outbound_receiver;
  async::Guarded<std::uint16_t> port;
  // Held while an event is applied, compiled and queued, and while theme activation compiles and
  // queues: the order of scenes in the queue then follows the order of the state changes.
  std::mutex scene_order;

  std::uint64_t now_ms() const { return clock(); }

  // The receiving end of the scene queue, for the engine task. It can be taken once; taking it
  // again (or after its lock broke) is a programming error that stops the program.
  SceneQueue::Receiver outbound_rx();

  // Queues a scene for the engine without waiting and without taking a lock. Fails with
  // SceneQueueClosed when the receiving end is gone (the scene is dropped). Scenes sent
  // before the engine exists wait in the queue.
  [[nodiscard]] Result<void, StateError> send_outbound(protocol::OutputScene scene);

  // Lets an expired hold fall back to "IDLE": the new state, or nothing when no hold expired or
  // the arbiter lock is broken. Sends no scene.
  std::optional<arbiter::BusinessState> tick();

 private:
  SharedState(std::string version, ClockFn clock, std::uint64_t now, SceneQueue::Sender sender,
              SceneQueue::Receiver receiver);
};

}  // namespace halvex_core::state
