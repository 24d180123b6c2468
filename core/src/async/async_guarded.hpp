#pragma once
// AsyncGuarded<T>: a value behind an async mutex, for state that a task holds across awaits (the
// running hook server, the current BLE link). The value is reached only through the lock.

#include <optional>
#include <utility>

#include "async/async_mutex.hpp"
#include "async/awaitable.hpp"

namespace halvex_core::async {

template <typename T>
class AsyncGuarded {
 public:
  // The lock and the value it guards; releasing it (or destroying it) hands the lock on.
  class [[nodiscard]] Locked {
   public:
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }
    void unlock() { m_guard.unlock(); }

   private:
    friend class AsyncGuarded;
    Locked(AsyncMutex::Guard guard, T* value) : m_guard(std::move(guard)), m_value(value) {}
    AsyncMutex::Guard m_guard;
    T* m_value;
  };

  AsyncGuarded() = default;
  explicit AsyncGuarded(T value) : m_value(std::move(value)) {}
  AsyncGuarded(const AsyncGuarded&) = delete;
  AsyncGuarded& operator=(const AsyncGuarded&) = delete;

  // Waits (suspending, first come first served) for the lock.
  asio::awaitable<Locked> lock() {
    auto guard = co_await m_mutex.lock();
    co_return Locked(std::move(guard), &m_value);
  }

  // The lock when it is free and nobody waits for it.
  std::optional<Locked> try_lock() {
    auto guard = m_mutex.try_lock();
    if (!guard) return std::nullopt;
    return Locked(std::move(*guard), &m_value);
  }

 private:
  AsyncMutex m_mutex;
  T m_value{};
};

}  // namespace halvex_core::async
