#pragma once
// The core both task locks share: one line of requests served in arrival order, each request for
// the shared side (readers, any number at once) or the exclusive side (one holder alone), and the
// guard that holds one side. Consecutive shared requests enter together; a request never
// overtakes the line, so an exclusive one waits only for the holders already inside. A request
// cancelled while in line leaves it; one cancelled after it was let in passes the lock on.

#include <cstddef>
#include <memory>
#include <optional>

#include "async/awaitable.hpp"

namespace halvex_core::async {

namespace detail {
class FairLock;
}

// Ownership of one side of a lock until released or destroyed; releasing lets in the next in
// line.
class [[nodiscard]] LockGuard {
 public:
  LockGuard() = default;
  LockGuard(LockGuard&& other) noexcept = default;
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard() { unlock(); }

  void unlock();
  bool owns_lock() const { return m_lock != nullptr; }

 private:
  friend class detail::FairLock;
  LockGuard(std::shared_ptr<detail::FairLock> lock, bool exclusive)
      : m_lock(std::move(lock)), m_exclusive(exclusive) {}

  std::shared_ptr<detail::FairLock> m_lock;
  bool m_exclusive = false;
};

namespace detail {

std::shared_ptr<FairLock> make_fair_lock();

// Waits for its turn in line, then holds the requested side.
asio::awaitable<LockGuard> acquire(std::shared_ptr<FairLock> lock, bool exclusive);

// The requested side if it can be held now and nobody waits in line.
std::optional<LockGuard> try_acquire(const std::shared_ptr<FairLock>& lock, bool exclusive);

// How many requests wait in line now.
std::size_t waiting(const std::shared_ptr<FairLock>& lock);

}  // namespace detail
}  // namespace halvex_core::async
