#pragma once
// A first-in first-out queue without a size limit between tasks and threads. Sending never waits
// and works from any thread, inside the async runtime or not. The queue closes when its last
// sender is gone; items already queued stay readable, and the receiver sees the end only after
// them. Once the receiver is gone, sending fails and the item is dropped.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "async/waiter.hpp"

namespace halvex_core::async {

// Why a bounded wait for an item gave none.
enum class QueueEnd {
  Closed,          // every sender is gone and the queue is drained
  DeadlinePassed,  // nothing arrived in time
};

template <typename T>
class UnboundedQueue {
  struct State {
    std::mutex mutex;
    std::deque<T> items;
    // A parked receive is handed an item, or nothing when the queue has closed.
    detail::WaitList<detail::ItemOrClosed<T>> receivers;
    std::size_t senders = 0;
    bool receiver_alive = true;

    // An item handed to a receive that was cancelled before it resumed goes back in front.
    void put_back(T item) {
      std::lock_guard lock(mutex);
      if (!receiver_alive) return;
      if (auto waiter = receivers.pop()) {
        detail::hand_over(*waiter, detail::ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
      } else {
        items.push_front(std::move(item));
      }
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;

    // Queues the item; false when the receiver is gone (the item is dropped then).
    [[nodiscard]] bool send(T item) const {
      if (!state()) return false;
      std::lock_guard lock(state()->mutex);
      if (!state()->receiver_alive) return false;
      if (auto waiter = state()->receivers.pop()) {
        detail::hand_over(*waiter, detail::ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
      } else {
        state()->items.push_back(std::move(item));
      }
      return true;
    }

    // Whether the receiver is gone, so that every send would fail.
    bool is_closed() const {
      if (!state()) return true;
      std::lock_guard lock(state()->mutex);
      return !state()->receiver_alive;
    }

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<State> state) : m_handle(std::move(state)) {}

    const std::shared_ptr<State>& state() const { return m_handle.state(); }

    detail::SenderHandle<State, T> m_handle;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        close();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next item in order; nothing once every sender is gone and the queue is drained.
    asio::awaitable<std::optional<T>> receive() {
      auto waiting = wait(Clock::time_point::max());
      auto got = co_await std::move(waiting);
      if (!got || !std::holds_alternative<T>(*got)) co_return std::nullopt;
      co_return std::get<T>(std::move(*got));
    }

    // The next item, or why none came by `deadline`. An item that arrives as the deadline passes
    // is returned, never lost, and a cancelled receive puts a handed-over item back in front.
    asio::awaitable<std::expected<T, QueueEnd>> receive_until(Clock::time_point deadline) {
      auto waiting = wait(deadline);
      auto got = co_await std::move(waiting);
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
      return item;
    }

    std::size_t size() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->items.size();
    }

   private:
    friend class UnboundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    // Nothing: the deadline passed.
    asio::awaitable<std::optional<detail::ItemOrClosed<T>>> wait(Clock::time_point deadline) {
      using Item = detail::ItemOrClosed<T>;
      auto waiting = detail::park<Item>(
          m_state, deadline,
          [](State& s, std::optional<Item>& out) {
            if (!s.items.empty()) {
              out.emplace(std::in_place_index<0>, std::move(s.items.front()));
              s.items.pop_front();
            } else if (s.senders == 0) {
              out.emplace(detail::Closed{});
            }
            return out.has_value();
          },
          [](State& s, const std::shared_ptr<detail::Waiter<Item>>& w) { s.receivers.push(w); },
          [](State& s, const detail::Waiter<Item>* w) { s.receivers.remove(w); },
          [](State& s, std::optional<Item>& item) {
            if (std::holds_alternative<T>(*item)) s.put_back(std::get<T>(std::move(*item)));
            item.reset();
          });
      std::optional<Item> got = co_await std::move(waiting);
      co_return got;
    }

    void close() {
      if (!m_state) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
        dropped.swap(m_state->items);
      }
      m_state.reset();
    }

    std::shared_ptr<State> m_state;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
