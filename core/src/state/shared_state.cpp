#include "state/shared_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/result.hpp"

namespace halvex_core::state {

std::shared_ptr<SharedState> SharedState::create(std::string version, ClockFn clock) {
  const std::uint64_t now = clock();
  auto [sender, receiver] = SceneQueue::create();
  return std::shared_ptr<SharedState>(new SharedState(std::move(version), std::move(clock), now,
                                                      std::move(sender), std::move(receiver)));
}

SharedState::SharedState(std::string version_text, ClockFn clock_fn, std::uint64_t now,
                         SceneQueue::Sender sender, SceneQueue::Receiver receiver)
    : version(std::move(version_text)),
      arbiter(arbiter::Arbiter(now)),
      theme(ThemeHandle{}),
      theme_name(std::string(kDefaultThemeName)),
      device(DeviceSnapshot{}),
      token(std::nullopt),
      clock(std::move(clock_fn)),
      outbound_sender(std::move(sender)),
      outbound_receiver(std::optional<SceneQueue::Receiver>(std::move(receiver))),
      port(kDefaultPort) {}

SceneQueue::Receiver SharedState::outbound_rx() {
  auto taken = outbound_receiver.write(
      [](std::optional<SceneQueue::Receiver>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken || !*taken) {
    std::fputs("outbound receiver 已被取出（Engine 只能创建一次）\n", stderr);
    std::abort();
  }
  return std::move(**taken);
}

std::string StateError::display() const {
  return "outbound 队列已关闭";
}

Result<void, StateError> SharedState::send_outbound(protocol::OutputScene scene) {
  if (!outbound_sender.send(std::move(scene))) {
    return std::unexpected(StateError{StateError::Kind::SceneQueueClosed});
  }
  return {};
}

std::optional<arbiter::BusinessState> SharedState::tick() {
  const std::uint64_t now = clock();
  auto expired = arbiter.write([&](arbiter::Arbiter& a) { return a.tick(now); });
  if (!expired) {
    return std::nullopt;
  }
  return *expired;
}

}  // namespace halvex_core::state
