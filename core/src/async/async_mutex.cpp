#include "async/async_mutex.hpp"

namespace halvex_core::async {

struct AsyncMutex::State : std::enable_shared_from_this<AsyncMutex::State> {
  std::mutex mutex;
  bool locked = false;
  detail::WaitList<Guard> waiters;

  // Under the mutex: the lock goes straight to the oldest waiter, or becomes free.
  void pass_on() {
    if (auto next = waiters.pop()) {
      detail::hand_over(*next, Guard(shared_from_this()));
    } else {
      locked = false;
    }
  }
};

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    m_state = std::move(other.m_state);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  auto state = std::exchange(m_state, nullptr);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->pass_on();
}

AsyncMutex::AsyncMutex() : m_state(std::make_shared<State>()) {}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(m_state->mutex);
  if (m_state->locked) return std::nullopt;
  m_state->locked = true;
  return Guard(m_state);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiting = detail::park<Guard>(
      m_state, Clock::time_point::max(),
      [](State& s, std::optional<Guard>& out) {
        if (s.locked) return false;
        s.locked = true;
        out.emplace(Guard(s.shared_from_this()));
        return true;
      },
      [](State& s, const std::shared_ptr<detail::Waiter<Guard>>& w) { s.waiters.push(w); },
      [](State& s, const detail::Waiter<Guard>* w) { s.waiters.remove(w); },
      // Dropping the guard passes the lock on.
      [](State&, std::optional<Guard>& guard) { guard.reset(); });
  std::optional<Guard> guard = co_await std::move(waiting);
  co_return std::move(*guard);
}

}  // namespace halvex_core::async
