#pragma once
// A mutual-exclusion lock for tasks: waiting for it suspends the task instead of blocking the
// thread, so it may be held across awaits. Waiters get the lock in the order they asked for it.
// A waiter cancelled after the lock was handed to it passes the lock on to the next one.

#include <cstddef>
#include <memory>
#include <optional>

#include "async/awaitable.hpp"
#include "async/fair_lock.hpp"

namespace halvex_core::async {

class AsyncMutex {
 public:
  // Ownership of the lock; releasing it (or destroying the guard) hands the lock to the next
  // waiter.
  using Guard = LockGuard;

  AsyncMutex() : m_lock(detail::make_fair_lock()) {}

  asio::awaitable<Guard> lock() { return detail::acquire(m_lock, true); }
  // The lock if it is free and nobody waits for it.
  std::optional<Guard> try_lock() { return detail::try_acquire(m_lock, true); }
  // How many tasks wait for the lock now: lets a test start the next waiter once the previous
  // one stands in line.
  std::size_t waiting() const { return detail::waiting(m_lock); }

 private:
  std::shared_ptr<detail::FairLock> m_lock;
};

}  // namespace halvex_core::async
