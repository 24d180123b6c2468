#pragma once
// The core that the queues and the one-shot channel share: the state between their ends, the
// senders' counted handle, and the receiving end. Items are handed over in order; the channel
// closes for the receiver when its last sender is gone, after the items already sent; once the
// receiver is gone, sends fail and their items are dropped. A send may wait for room when the
// channel has a capacity.

#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "async/awaitable.hpp"
#include "async/waiter.hpp"
#include "base/result.hpp"

namespace halvex_core::async {

// Why a bounded wait for an item gave none.
enum class QueueEnd {
  Closed,          // every sender is gone and the queue is drained
  DeadlinePassed,  // nothing arrived in time
};

namespace detail {

// What a parked receive is handed: an item, or the news that the channel has closed.
// (A variant rather than a nested optional, which g++ 12 misreads as uninitialised.)
struct Closed {};
template <typename T>
using ItemOrClosed = std::variant<T, Closed>;

inline constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// Every member is guarded by `mutex`.
template <typename T>
struct ChannelState {
  struct PendingSend {
    std::weak_ptr<Waiter<bool>> waiter;
    const Waiter<bool>* id = nullptr;
    T item;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> items;
  std::deque<PendingSend> pending_sends;  // senders waiting for room, oldest first
  WaitList<ItemOrClosed<T>> receivers;    // receives parked on the empty channel, oldest first
  std::size_t senders = 0;
  bool receiver_alive = true;

  // Under the mutex: gives the item to the oldest parked receive, or queues it.
  void deliver(T item) {
    if (auto waiter = receivers.pop()) {
      hand_over(*waiter, ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
    } else {
      items.push_back(std::move(item));
    }
  }

  // Under the mutex: delivers the item unless the receiver is gone; never waits for room.
  bool offer(T item) {
    if (!receiver_alive) return false;
    deliver(std::move(item));
    return true;
  }

  // Under the mutex: settles a send that waits for room when it may go ahead now.
  bool try_send(T& item, std::optional<bool>& accepted) {
    if (!receiver_alive) {
      accepted.emplace(false);
    } else if (pending_sends.empty() && items.size() < capacity) {
      deliver(std::move(item));
      accepted.emplace(true);
    }
    return accepted.has_value();
  }

  // Under the mutex: moves waiting senders' items into the channel while there is room.
  void admit_pending() {
    while (items.size() < capacity && !pending_sends.empty()) {
      PendingSend next = std::move(pending_sends.front());
      pending_sends.pop_front();
      auto waiter = next.waiter.lock();
      if (!waiter) continue;  // its task was destroyed with its execution context
      items.push_back(std::move(next.item));
      hand_over(*waiter, true);
    }
  }

  // Under the mutex: the next item for a receive, or the end once no item can come.
  bool take(std::optional<ItemOrClosed<T>>& out) {
    if (!items.empty()) {
      out.emplace(std::in_place_index<0>, std::move(items.front()));
      items.pop_front();
      admit_pending();
    } else if (senders == 0) {
      out.emplace(Closed{});
    }
    return out.has_value();
  }

  // An item handed to a receive that was cancelled before it resumed goes back in front, even
  // beyond the capacity: it was admitted once already.
  void put_back(T item) {
    std::lock_guard lock(mutex);
    if (!receiver_alive) return;
    if (auto waiter = receivers.pop()) {
      hand_over(*waiter, ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
    } else {
      items.push_front(std::move(item));
    }
  }
};

// The senders' share of a channel: every copy counts as one sender, and when the last one goes,
// the receives parked on the empty channel are told that it has closed.
template <typename T>
class SenderHandle {
 public:
  using State = ChannelState<T>;

  SenderHandle() = default;
  explicit SenderHandle(std::shared_ptr<State> state) : m_state(std::move(state)) { retain(); }
  SenderHandle(const SenderHandle& other) : m_state(other.m_state) { retain(); }
  SenderHandle(SenderHandle&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) {}
  SenderHandle& operator=(SenderHandle other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
  }
  ~SenderHandle() { release(); }

  // Delivers the item without waiting; false when the receiver is gone (the item is dropped).
  [[nodiscard]] bool offer(T item) const {
    if (!m_state) return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->offer(std::move(item));
  }

  // Whether the receiver is gone, so that every send would fail.
  bool is_closed() const {
    if (!m_state) return true;
    std::lock_guard lock(m_state->mutex);
    return !m_state->receiver_alive;
  }

  // Gives up this sender's share; the handle is empty afterwards.
  void release() {
    auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (--state->senders == 0) {
      // Receives are parked only while the channel is empty, so all of them see the end.
      while (auto waiter = state->receivers.pop()) {
        hand_over(*waiter, ItemOrClosed<T>(Closed{}));
      }
    }
  }

  const std::shared_ptr<State>& state() const { return m_state; }

 private:
  void retain() {
    if (!m_state) return;
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
  }

  std::shared_ptr<State> m_state;
};

// The receiving end. Destroying it closes the channel for the senders: the items still queued
// are dropped and the sends waiting for room fail.
template <typename T>
class ReceiverCore {
 public:
  using State = ChannelState<T>;

  ReceiverCore() = default;
  explicit ReceiverCore(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  ReceiverCore(ReceiverCore&& other) noexcept = default;
  ReceiverCore& operator=(ReceiverCore&& other) noexcept {
    if (this != &other) {
      close();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ReceiverCore(const ReceiverCore&) = delete;
  ReceiverCore& operator=(const ReceiverCore&) = delete;
  ~ReceiverCore() { close(); }

  // The next item in order; nothing once every sender is gone and the channel is drained. A
  // receive cancelled after an item was handed to it puts the item back in front.
  asio::awaitable<std::optional<T>> receive() {
    std::optional<ItemOrClosed<T>> got = co_await wait(m_state, Clock::time_point::max());
    if (!got || !std::holds_alternative<T>(*got)) co_return std::nullopt;
    co_return std::get<T>(std::move(*got));
  }

  // The next item, or why none came by `deadline`. An item that arrives as the deadline passes
  // is returned, never lost.
  asio::awaitable<Result<T, QueueEnd>> receive_until(Clock::time_point deadline) {
    std::optional<ItemOrClosed<T>> got = co_await wait(m_state, deadline);
    if (!got) co_return std::unexpected(QueueEnd::DeadlinePassed);
    if (!std::holds_alternative<T>(*got)) co_return std::unexpected(QueueEnd::Closed);
    co_return std::get<T>(std::move(*got));
  }

  // The next item if one is queued now.
  std::optional<T> try_receive() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->items.empty()) return std::nullopt;
    T item = std::move(m_state->items.front());
    m_state->items.pop_front();
    m_state->admit_pending();
    return item;
  }

  std::size_t size() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
  }

 private:
  // Nothing: the deadline passed.
  static asio::awaitable<std::optional<ItemOrClosed<T>>> wait(std::shared_ptr<State> state,
                                                              Clock::time_point deadline) {
    using Item = ItemOrClosed<T>;
    return park<Item>(
        std::move(state), deadline, [](State& s, std::optional<Item>& out) { return s.take(out); },
        [](State& s, const std::shared_ptr<Waiter<Item>>& w) { s.receivers.push(w); },
        [](State& s, const Waiter<Item>* w) { s.receivers.remove(w); },
        [](State& s, std::optional<Item>& item) {
          if (std::holds_alternative<T>(*item)) s.put_back(std::get<T>(std::move(*item)));
          item.reset();
        });
  }

  void close() {
    auto state = std::exchange(m_state, nullptr);
    if (!state) return;
    // Dropped outside the lock: an item may own the sending end of another channel, whose
    // release takes that channel's lock.
    std::deque<T> dropped;
    std::deque<typename State::PendingSend> refused;
    {
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->items);
      refused.swap(state->pending_sends);
      for (auto& pending : refused) {
        if (auto waiter = pending.waiter.lock()) hand_over(*waiter, false);
      }
    }
  }

  std::shared_ptr<State> m_state;
};

}  // namespace detail
}  // namespace halvex_core::async
