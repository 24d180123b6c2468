#pragma once
// A reader-writer lock for tasks: waiting suspends the task, so either side may be held across
// awaits. It is fair: requests are served in arrival order, consecutive readers together, and once
// a writer waits, readers that come later queue behind it, so a writer waits only for the holders
// already inside. Cancelled waiters leave the line, or pass on a lock they were just given.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "async/waiter.hpp"

namespace halvex_core::async {

class AsyncRwLock {
  struct State;

 public:
  // Ownership of one side of the lock until released or destroyed.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return m_state != nullptr; }

   private:
    friend class AsyncRwLock;
    Guard(std::shared_ptr<State> state, bool writer) : m_state(std::move(state)), m_writer(writer) {}
    std::shared_ptr<State> m_state;
    bool m_writer = false;
  };
  using ReadGuard = Guard;
  using WriteGuard = Guard;

  AsyncRwLock();

  asio::awaitable<ReadGuard> read();
  asio::awaitable<WriteGuard> write();

 private:
  asio::awaitable<Guard> acquire(bool writer);
  std::shared_ptr<State> m_state;
};

}  // namespace halvex_core::async
