#include "async/fair_lock.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "async/waiter.hpp"

namespace halvex_core::async {
namespace detail {

class FairLock : public std::enable_shared_from_this<FairLock> {
 public:
  struct Entry {
    std::weak_ptr<Waiter<LockGuard>> waiter;
    const Waiter<LockGuard>* id = nullptr;
    bool exclusive = false;
  };

  std::mutex mutex;

  // Under the mutex: holds the side at once when the line is empty and the side is free.
  bool try_enter(bool exclusive, std::optional<LockGuard>& out) {
    // Nobody overtakes the line, not even a reader while readers are inside.
    if (!m_line.empty() || !can_enter(exclusive)) return false;
    enter(exclusive);
    out.emplace(LockGuard(shared_from_this(), exclusive));
    return true;
  }

  // Under the mutex.
  void join_line(const std::shared_ptr<Waiter<LockGuard>>& waiter, bool exclusive) {
    m_line.push_back(Entry{waiter, waiter.get(), exclusive});
  }

  // Under the mutex: a request cancelled while in line leaves it. An exclusive request leaving
  // the front may let the readers behind it in.
  void leave_line(const Waiter<LockGuard>* waiter) {
    std::erase_if(m_line, [waiter](const Entry& e) { return e.id == waiter; });
    admit();
  }

  // Under the mutex.
  std::size_t line_length() const { return m_line.size(); }

  // Under the mutex.
  void release(bool exclusive) {
    if (exclusive) {
      m_exclusive_inside = false;
    } else {
      --m_shared_inside;
    }
    admit();
  }

 private:
  bool can_enter(bool exclusive) const {
    if (m_exclusive_inside) return false;
    return exclusive ? m_shared_inside == 0 : true;
  }

  void enter(bool exclusive) {
    if (exclusive) {
      m_exclusive_inside = true;
    } else {
      ++m_shared_inside;
    }
  }

  // Lets in whoever is at the front of the line and may enter now.
  void admit() {
    while (!m_line.empty() && can_enter(m_line.front().exclusive)) {
      Entry next = m_line.front();
      m_line.pop_front();
      auto waiter = next.waiter.lock();
      if (!waiter) continue;  // its task was destroyed with its execution context
      enter(next.exclusive);
      hand_over(*waiter, LockGuard(shared_from_this(), next.exclusive));
      if (next.exclusive) return;
    }
  }

  std::size_t m_shared_inside = 0;
  bool m_exclusive_inside = false;
  std::deque<Entry> m_line;  // waiting requests, oldest first
};

std::shared_ptr<FairLock> make_fair_lock() {
  return std::make_shared<FairLock>();
}

asio::awaitable<LockGuard> acquire(std::shared_ptr<FairLock> lock, bool exclusive) {
  auto attempt = [exclusive](FairLock& l, std::optional<LockGuard>& out) {
    return l.try_enter(exclusive, out);
  };
  auto enlist = [exclusive](FairLock& l, const std::shared_ptr<Waiter<LockGuard>>& w) {
    l.join_line(w, exclusive);
  };
  auto withdraw = [](FairLock& l, const Waiter<LockGuard>* w) { l.leave_line(w); };
  // Dropping a guard that was handed over too late releases its side, which admits the next.
  auto abandon = [](FairLock&, std::optional<LockGuard>& guard) { guard.reset(); };
  std::optional<LockGuard> guard = co_await park<LockGuard>(
      std::move(lock), Clock::time_point::max(), attempt, enlist, withdraw, abandon);
  co_return std::move(*guard);
}

std::optional<LockGuard> try_acquire(const std::shared_ptr<FairLock>& lock, bool exclusive) {
  std::optional<LockGuard> guard;
  std::lock_guard held(lock->mutex);
  (void)lock->try_enter(exclusive, guard);
  return guard;
}

std::size_t waiting(const std::shared_ptr<FairLock>& lock) {
  std::lock_guard held(lock->mutex);
  return lock->line_length();
}

}  // namespace detail

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    m_lock = std::move(other.m_lock);
    m_exclusive = other.m_exclusive;
  }
  return *this;
}

void LockGuard::unlock() {
  auto lock = std::exchange(m_lock, nullptr);
  if (!lock) return;
  std::lock_guard held(lock->mutex);
  lock->release(m_exclusive);
}

}  // namespace halvex_core::async
