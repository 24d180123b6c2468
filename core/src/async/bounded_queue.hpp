#pragma once
// A first-in first-out queue of fixed capacity between tasks. A send into a full queue waits for
// a free place, and waiting senders are let in in the order they came. The queue closes when its
// last sender is gone; items already queued stay readable. Once the receiver is gone, sends fail
// and their items are dropped.

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "async/waiter.hpp"

namespace halvex_core::async {

template <typename T>
class BoundedQueue {
  struct PendingSend {
    std::weak_ptr<detail::Waiter<bool>> waiter;
    const detail::Waiter<bool>* id = nullptr;
    T item;
  };

  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> items;
    std::deque<PendingSend> pending_sends;  // senders waiting for a place, oldest first
    detail::WaitList<detail::ItemOrClosed<T>> receivers;
    std::size_t senders = 0;
    bool receiver_alive = true;

    // An item handed to a receive that was cancelled before it resumed goes back in front, even
    // beyond capacity: it was admitted once already.
    void put_back(T item) {
      std::lock_guard lock(mutex);
      if (!receiver_alive) return;
      if (auto waiter = receivers.pop()) {
        detail::hand_over(*waiter, detail::ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
      } else {
        items.push_front(std::move(item));
      }
    }

    // Under the mutex: moves the oldest waiting sender's item into the queue, if there is room.
    void admit_pending() {
      while (items.size() < capacity && !pending_sends.empty()) {
        PendingSend next = std::move(pending_sends.front());
        pending_sends.pop_front();
        auto waiter = next.waiter.lock();
        if (!waiter) continue;  // its task was destroyed with its execution context
        items.push_back(std::move(next.item));
        detail::hand_over(*waiter, true);
      }
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;

    // Queues the item, waiting while the queue is full; false when the receiver is gone (the
    // item is dropped then). A send cancelled while it waits drops its item.
    asio::awaitable<bool> send(T item) const {
      if (!state()) co_return false;
      auto waiting = detail::park<bool>(
          state(), Clock::time_point::max(),
          [&item](State& s, std::optional<bool>& out) {
            if (!s.receiver_alive) {
              out.emplace(false);
            } else if (s.pending_sends.empty() && s.items.size() < s.capacity) {
              if (auto waiter = s.receivers.pop()) {
                detail::hand_over(*waiter,
                                  detail::ItemOrClosed<T>(std::in_place_index<0>, std::move(item)));
              } else {
                s.items.push_back(std::move(item));
              }
              out.emplace(true);
            }
            return out.has_value();
          },
          [&item](State& s, const std::shared_ptr<detail::Waiter<bool>>& w) {
            s.pending_sends.push_back(PendingSend{w, w.get(), std::move(item)});
          },
          [](State& s, const detail::Waiter<bool>* w) {
            std::erase_if(s.pending_sends, [w](const PendingSend& p) { return p.id == w; });
          },
          // Once admitted the item is in the queue whatever happened to the sending task.
          [](State&, std::optional<bool>&) {});
      std::optional<bool> accepted = co_await std::move(waiting);
      co_return accepted.value_or(false);
    }

   private:
    friend class BoundedQueue;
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
      using Item = detail::ItemOrClosed<T>;
      auto waiting = detail::park<Item>(
          m_state, Clock::time_point::max(),
          [](State& s, std::optional<Item>& out) {
            if (!s.items.empty()) {
              out.emplace(std::in_place_index<0>, std::move(s.items.front()));
              s.items.pop_front();
              s.admit_pending();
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
      if (!got || !std::holds_alternative<T>(*got)) co_return std::nullopt;
      co_return std::get<T>(std::move(*got));
    }

    std::size_t size() const {
      std::lock_guard lock(m_state->mutex);
      return m_state->items.size();
    }

   private:
    friend class BoundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void close() {
      auto state = std::exchange(m_state, nullptr);
      if (!state) return;
      std::deque<T> dropped;
      std::deque<PendingSend> refused;
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->items);
      refused.swap(state->pending_sends);
      for (auto& pending : refused) {
        if (auto waiter = pending.waiter.lock()) detail::hand_over(*waiter, false);
      }
    }

    std::shared_ptr<State> m_state;
  };

  // `capacity` must be at least 1.
  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
