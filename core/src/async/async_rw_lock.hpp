#pragma once
// A reader-writer lock for tasks: waiting suspends the task, so either side may be held across
// awaits. It is fair: requests are served in arrival order, consecutive readers together, and once
// a writer waits, readers that come later queue behind it, so a writer waits only for the holders
// already inside. Cancelled waiters leave the line, or pass on a lock they were just given.

#include <memory>

#include "async/awaitable.hpp"
#include "async/fair_lock.hpp"

namespace halvex_core::async {

class AsyncRwLock {
 public:
  // Ownership of one side of the lock until released or destroyed.
  using Guard = LockGuard;
  using ReadGuard = LockGuard;
  using WriteGuard = LockGuard;

  AsyncRwLock() : m_lock(detail::make_fair_lock()) {}

  asio::awaitable<ReadGuard> read() { return detail::acquire(m_lock, false); }
  asio::awaitable<WriteGuard> write() { return detail::acquire(m_lock, true); }

 private:
  std::shared_ptr<detail::FairLock> m_lock;
};

}  // namespace halvex_core::async
