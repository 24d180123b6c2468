#pragma once
// Guarded<T>: a value behind a reader-writer lock, reached only through short synchronous
// sections. An exception that escapes a section marks the value poisoned (it may be half
// updated); every later section is refused with `LockPoisoned` instead of running, so each user
// can apply its own fall-back.

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "async/awaitable.hpp"
#include "base/result.hpp"

namespace halvex_core::async {

struct LockPoisoned {
  friend bool operator==(const LockPoisoned&, const LockPoisoned&) = default;
};

namespace detail {
template <typename T>
struct is_awaitable : std::false_type {};
template <typename T, typename Executor>
struct is_awaitable<boost::asio::awaitable<T, Executor>> : std::true_type {};

// Runs `f` and marks `poisoned` when it throws; the exception goes on to the caller.
template <typename F, typename Arg>
auto run_section(std::atomic<bool>& poisoned, F&& f, Arg& arg)
    -> Result<std::invoke_result_t<F, Arg&>, LockPoisoned> {
  using R = std::invoke_result_t<F, Arg&>;
  static_assert(!is_awaitable<std::remove_cvref_t<R>>::value,
                "a Guarded section must not suspend: the lock would be held across co_await");
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(f), arg);
      return {};
    } else {
      return std::invoke(std::forward<F>(f), arg);
    }
  } catch (...) {
    poisoned.store(true, std::memory_order_release);
    throw;
  }
}
}  // namespace detail

template <typename T>
class Guarded {
 public:
  Guarded() requires std::is_default_constructible_v<T>
  = default;
  explicit Guarded(T value) : m_value(std::move(value)) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `f(const T&)` under the shared lock and returns its result.
  template <typename F>
  [[nodiscard]] auto read(F&& f) const -> Result<std::invoke_result_t<F, const T&>, LockPoisoned> {
    std::shared_lock lock(m_mutex);
    if (m_poisoned.load(std::memory_order_acquire)) {
      return std::unexpected(LockPoisoned{});
    }
    return detail::run_section(m_poisoned, std::forward<F>(f), std::as_const(m_value));
  }

  // Runs `f(T&)` under the exclusive lock and returns its result.
  template <typename F>
  [[nodiscard]] auto write(F&& f) -> Result<std::invoke_result_t<F, T&>, LockPoisoned> {
    std::unique_lock lock(m_mutex);
    if (m_poisoned.load(std::memory_order_acquire)) {
      return std::unexpected(LockPoisoned{});
    }
    return detail::run_section(m_poisoned, std::forward<F>(f), m_value);
  }

  // A copy of the value.
  [[nodiscard]] Result<T, LockPoisoned> get() const {
    return read([](const T& v) { return v; });
  }

  // Replaces the value.
  [[nodiscard]] Result<void, LockPoisoned> set(T value) {
    return write([&](T& v) { v = std::move(value); });
  }

  bool is_poisoned() const { return m_poisoned.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex m_mutex;
  mutable std::atomic<bool> m_poisoned{false};
  T m_value{};
};

}  // namespace halvex_core::async
