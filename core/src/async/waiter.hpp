#pragma once
// How the async primitives park a task that has to wait. A parked task waits on a timer of its
// own executor, and whoever hands it a value cancels that timer. Parking on a timer keeps every
// wait inside the execution context: shutting the context down destroys parked tasks instead of
// leaving them stranded in a primitive, and the same timer carries an optional deadline. A
// primitive refers to its parked tasks only weakly, so it may outlive the context they ran on.

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/awaitable.hpp"

namespace halvex_core::async {

using Clock = std::chrono::steady_clock;

namespace detail {

// One parked task. Every member is guarded by the owning primitive's mutex.
template <typename T>
struct Waiter {
  Waiter(const asio::any_io_executor& executor, Clock::time_point deadline)
      : timer(executor, deadline) {}

  asio::steady_timer timer;
  std::optional<T> value;         // handed over by the primitive
  bool cancel_requested = false;  // the task's cancellation slot fired
  bool finished = false;          // the task has been resumed
};

// A primitive's list of parked tasks, oldest first. It holds them weakly: a parked task belongs to
// its execution context, and a context that shuts down destroys it together with its waiter.
template <typename T>
class WaitList {
 public:
  void push(const std::shared_ptr<Waiter<T>>& waiter) { m_entries.push_back(waiter); }

  void remove(const Waiter<T>* waiter) {
    std::erase_if(m_entries, [waiter](const std::weak_ptr<Waiter<T>>& entry) {
      auto live = entry.lock();
      return !live || live.get() == waiter;
    });
  }

  // The oldest task still parked, taken off the list; nothing when no task waits.
  std::shared_ptr<Waiter<T>> pop() {
    while (!m_entries.empty()) {
      auto live = m_entries.front().lock();
      m_entries.pop_front();
      if (live) return live;
    }
    return nullptr;
  }

 private:
  std::deque<std::weak_ptr<Waiter<T>>> m_entries;
};

// Under the owner's mutex: gives a parked task its value and wakes it.
template <typename T>
void hand_over(Waiter<T>& waiter, T value) {
  waiter.value.emplace(std::move(value));
  waiter.timer.cancel();
}

// What `park` needs of a primitive. `State` has a `std::mutex mutex`; `attempt` (under the mutex)
// fills its out-parameter at once when the value is available; `enlist` (under the mutex) files
// the new waiter where the primitive will find it; `withdraw` (under the mutex) removes a waiter
// that gives up before a value came; `abandon` (without the mutex) is given a value that was
// handed over while the waiting task was being cancelled, and either leaves it to be delivered
// after all or consumes it (a lock passed on, an item put back) so the task ends cancelled.
// (Out-parameters rather than returned optionals: g++ 12 misreads those as uninitialised.)
template <typename T, typename State, typename Attempt, typename Enlist, typename Withdraw,
          typename Abandon>
struct ParkOps {
  std::shared_ptr<State> state;
  Attempt attempt;
  Enlist enlist;
  Withdraw withdraw;
  Abandon abandon;
};

template <typename T, typename Ops>
class CancelParked {
 public:
  CancelParked(std::shared_ptr<Ops> ops, std::shared_ptr<Waiter<T>> waiter)
      : m_ops(std::move(ops)), m_waiter(std::move(waiter)) {}

  void operator()(asio::cancellation_type type) {
    if ((type & asio::cancellation_type::all) == asio::cancellation_type::none) return;
    std::lock_guard lock(m_ops->state->mutex);
    if (m_waiter->finished || m_waiter->cancel_requested) return;
    m_waiter->cancel_requested = true;
    // A value already handed over is dealt with when the task resumes.
    if (!m_waiter->value) {
      m_ops->withdraw(*m_ops->state, m_waiter.get());
      m_waiter->timer.cancel();
    }
  }

 private:
  std::shared_ptr<Ops> m_ops;
  std::shared_ptr<Waiter<T>> m_waiter;
};

template <typename T, typename Ops, typename Handler>
class ResumeParked {
 public:
  ResumeParked(std::shared_ptr<Ops> ops, std::shared_ptr<Waiter<T>> waiter, Handler handler)
      : m_ops(std::move(ops)), m_waiter(std::move(waiter)), m_handler(std::move(handler)) {}

  // Runs when the timer ends: handed a value, withdrawn by cancellation, or at the deadline.
  void operator()(boost::system::error_code) {
    std::unique_lock lock(m_ops->state->mutex);
    m_waiter->finished = true;
    // From here on nobody else touches the value.
    std::optional<T>& value = m_waiter->value;
    const bool cancelled = m_waiter->cancel_requested;
    if (!value && !cancelled) {
      // The deadline passed before anything was handed over.
      m_ops->withdraw(*m_ops->state, m_waiter.get());
      lock.unlock();
      std::move(m_handler)(boost::system::error_code{}, std::optional<T>{});
      return;
    }
    lock.unlock();
    if (value && cancelled) m_ops->abandon(*m_ops->state, value);
    if (value) {
      std::move(m_handler)(boost::system::error_code{}, std::move(value));
    } else {
      std::move(m_handler)(boost::system::error_code{asio::error::operation_aborted},
                           std::optional<T>{});
    }
  }

 private:
  std::shared_ptr<Ops> m_ops;
  std::shared_ptr<Waiter<T>> m_waiter;
  Handler m_handler;
};

template <typename T, typename Ops>
struct ParkInitiation {
  std::shared_ptr<Ops> ops;
  Clock::time_point deadline;

  template <typename Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<Waiter<T>>(executor, deadline);
    std::unique_lock lock(ops->state->mutex);
    if (ops->attempt(*ops->state, waiter->value)) {
      // Became available since the first look: complete through the timer at once.
      waiter->timer.expires_at(Clock::time_point::min());
    } else if (deadline > Clock::now()) {
      ops->enlist(*ops->state, waiter);
      if (slot.is_connected()) slot.template emplace<CancelParked<T, Ops>>(ops, waiter);
    }
    waiter->timer.async_wait(ResumeParked<T, Ops, Handler>(ops, waiter, std::move(handler)));
  }
};

// Waits until the primitive hands over a value, or until `deadline` (nothing is returned then).
// A value that arrives together with the deadline is delivered, never lost. Cancelling the
// waiting task ends the wait with `operation_aborted` as for any Asio operation.
template <typename T, typename State, typename Attempt, typename Enlist, typename Withdraw,
          typename Abandon>
asio::awaitable<std::optional<T>> park(std::shared_ptr<State> state, Clock::time_point deadline,
                                       Attempt attempt, Enlist enlist, Withdraw withdraw,
                                       Abandon abandon) {
  {
    std::optional<T> now;
    std::unique_lock lock(state->mutex);
    if (attempt(*state, now)) {
      lock.unlock();
      co_return now;
    }
  }
  using Ops = ParkOps<T, State, Attempt, Enlist, Withdraw, Abandon>;
  auto ops = std::make_shared<Ops>(Ops{std::move(state), std::move(attempt), std::move(enlist),
                                       std::move(withdraw), std::move(abandon)});
  ParkInitiation<T, Ops> initiation{std::move(ops), deadline};
  std::optional<T> got =
      co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                    void(boost::system::error_code, std::optional<T>)>(
          std::move(initiation), asio::use_awaitable);
  co_return got;
}

}  // namespace detail
}  // namespace halvex_core::async
