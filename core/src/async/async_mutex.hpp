#pragma once
// A mutual-exclusion lock for tasks: waiting for it suspends the task instead of blocking the
// thread, so it may be held across awaits. Waiters get the lock in the order they asked for it.
// A waiter cancelled after the lock was handed to it passes the lock on to the next one.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>

#include "async/waiter.hpp"

namespace halvex_core::async {

class AsyncMutex {
  struct State;

 public:
  // Ownership of the lock; releasing it (or destroying the guard) hands the lock to the next
  // waiter.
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
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
  };

  AsyncMutex();

  asio::awaitable<Guard> lock();
  // The lock if it is free and nobody waits for it.
  std::optional<Guard> try_lock();

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace halvex_core::async
