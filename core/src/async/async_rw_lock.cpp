#include "async/async_rw_lock.hpp"

#include <algorithm>
#include <deque>

namespace halvex_core::async {

struct AsyncRwLock::State : std::enable_shared_from_this<AsyncRwLock::State> {
  struct Entry {
    std::weak_ptr<detail::Waiter<Guard>> waiter;
    const detail::Waiter<Guard>* id = nullptr;
    bool writer = false;
  };

  std::mutex mutex;
  std::size_t readers = 0;
  bool writer_inside = false;
  std::deque<Entry> line;  // waiting requests, oldest first

  bool can_enter(bool writer) const {
    if (writer_inside) return false;
    return writer ? readers == 0 : true;
  }

  // Under the mutex: lets in whoever is at the front of the line and may enter now.
  void admit() {
    while (!line.empty() && can_enter(line.front().writer)) {
      Entry next = line.front();
      line.pop_front();
      auto waiter = next.waiter.lock();
      if (!waiter) continue;  // its task was destroyed with its execution context
      if (next.writer) {
        writer_inside = true;
      } else {
        ++readers;
      }
      detail::hand_over(*waiter, Guard(shared_from_this(), next.writer));
      if (next.writer) return;
    }
  }

  void release(bool writer) {
    if (writer) {
      writer_inside = false;
    } else {
      --readers;
    }
    admit();
  }
};

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    m_state = std::move(other.m_state);
    m_writer = other.m_writer;
  }
  return *this;
}

void AsyncRwLock::Guard::unlock() {
  auto state = std::exchange(m_state, nullptr);
  if (!state) return;
  std::lock_guard lock(state->mutex);
  state->release(m_writer);
}

AsyncRwLock::AsyncRwLock() : m_state(std::make_shared<State>()) {}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() { return acquire(false); }

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() { return acquire(true); }

asio::awaitable<AsyncRwLock::Guard> AsyncRwLock::acquire(bool writer) {
  auto waiting = detail::park<Guard>(
      m_state, Clock::time_point::max(),
      [writer](State& s, std::optional<Guard>& out) {
        // Nobody overtakes the line, not even a reader while readers are inside.
        if (!s.line.empty() || !s.can_enter(writer)) return false;
        if (writer) {
          s.writer_inside = true;
        } else {
          ++s.readers;
        }
        out.emplace(Guard(s.shared_from_this(), writer));
        return true;
      },
      [writer](State& s, const std::shared_ptr<detail::Waiter<Guard>>& w) {
        s.line.push_back(State::Entry{w, w.get(), writer});
      },
      [](State& s, const detail::Waiter<Guard>* w) {
        std::erase_if(s.line, [w](const State::Entry& e) { return e.id == w; });
        // A writer leaving the front may let the readers behind it in.
        s.admit();
      },
      // Dropping the guard releases the side it holds, which admits the next in line.
      [](State&, std::optional<Guard>& guard) { guard.reset(); });
  std::optional<Guard> guard = co_await std::move(waiting);
  co_return std::move(*guard);
}

}  // namespace halvex_core::async
