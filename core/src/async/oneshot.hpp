#pragma once
// A channel for exactly one value, from one sender to one receiver: the reply to one request.
// A sender dropped without sending ends the receiver's wait empty-handed; a value sent after the
// receiver is gone is dropped and the sender learns it.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "async/waiter.hpp"

namespace halvex_core::async {

template <typename T>
class Oneshot {
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    // The receive, once parked; handed the value or nothing when the sender went away.
    detail::WaitList<std::optional<T>> receiver;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        abandon();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { abandon(); }

    // Delivers the value; false when the receiver is gone (the value is dropped). A sender sends
    // once: afterwards it is empty.
    [[nodiscard]] bool send(T value) {
      auto state = std::exchange(m_state, nullptr);
      if (!state) return false;
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return false;
      if (auto waiter = state->receiver.pop()) {
        detail::hand_over(*waiter, std::optional<T>(std::move(value)));
      } else {
        state->value.emplace(std::move(value));
      }
      return true;
    }

    // Whether the receiver is gone, so that sending would be in vain.
    bool is_closed() const {
      if (!m_state) return true;
      std::lock_guard lock(m_state->mutex);
      return !m_state->receiver_alive;
    }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void abandon() {
      auto state = std::exchange(m_state, nullptr);
      if (!state) return;
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (auto waiter = state->receiver.pop()) detail::hand_over(*waiter, std::optional<T>{});
    }

    std::shared_ptr<State> m_state;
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

    // The value; nothing when the sender went away without sending. A receive cancelled after the
    // value arrived leaves the value for the next receive.
    asio::awaitable<std::optional<T>> receive() {
      using Outcome = std::optional<T>;
      auto waiting = detail::park<Outcome>(
          m_state, Clock::time_point::max(),
          [](State& s, std::optional<Outcome>& out) {
            if (s.value) {
              out.emplace(std::move(s.value));
              s.value.reset();
            } else if (!s.sender_alive) {
              out.emplace();
            }
            return out.has_value();
          },
          [](State& s, const std::shared_ptr<detail::Waiter<Outcome>>& w) { s.receiver.push(w); },
          [](State& s, const detail::Waiter<Outcome>* w) { s.receiver.remove(w); },
          [](State& s, std::optional<Outcome>& outcome) {
            if (*outcome) {
              std::lock_guard lock(s.mutex);
              s.value = std::move(*outcome);
            }
            outcome.reset();
          });
      std::optional<Outcome> got = co_await std::move(waiting);
      co_return got ? std::move(*got) : std::optional<T>{};
    }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void close() {
      auto state = std::exchange(m_state, nullptr);
      if (!state) return;
      std::optional<T> dropped;
      std::lock_guard lock(state->mutex);
      state->receiver_alive = false;
      dropped.swap(state->value);
    }

    std::shared_ptr<State> m_state;
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
