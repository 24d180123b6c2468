#pragma once
// A first-in first-out queue of fixed capacity between tasks. A send into a full queue waits for
// a free place, and waiting senders are let in in the order they came. The queue closes when its
// last sender is gone; items already queued stay readable. Once the receiver is gone, sends fail
// and their items are dropped.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "async/channel.hpp"

namespace halvex_core::async {

template <typename T>
class BoundedQueue {
  using State = detail::ChannelState<T>;

 public:
  // Copies count as further senders.
  class Sender : private detail::SenderHandle<T> {
   public:
    Sender() = default;

    // Queues the item, waiting while the queue is full; false when the receiver is gone (the
    // item is dropped then). A send cancelled while it waits drops its item.
    asio::awaitable<bool> send(T item) const {
      if (!this->state()) co_return false;
      auto attempt = [&item](State& s, std::optional<bool>& out) { return s.try_send(item, out); };
      auto enlist = [&item](State& s, const std::shared_ptr<detail::Waiter<bool>>& w) {
        s.pending_sends.push_back(typename State::PendingSend{w, w.get(), std::move(item)});
      };
      auto withdraw = [](State& s, const detail::Waiter<bool>* w) {
        std::erase_if(s.pending_sends,
                      [w](const typename State::PendingSend& p) { return p.id == w; });
      };
      // Once admitted the item is in the queue whatever happened to the sending task.
      auto abandon = [](State&, std::optional<bool>&) {};
      std::optional<bool> accepted = co_await detail::park<bool>(
          this->state(), Clock::time_point::max(), attempt, enlist, withdraw, abandon);
      co_return accepted.value_or(false);
    }

   private:
    friend class BoundedQueue;
    explicit Sender(std::shared_ptr<State> state) : detail::SenderHandle<T>(std::move(state)) {}
  };

  class Receiver : private detail::ReceiverCore<T> {
   public:
    Receiver() = default;

    using detail::ReceiverCore<T>::receive;
    using detail::ReceiverCore<T>::size;

   private:
    friend class BoundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : detail::ReceiverCore<T>(std::move(state)) {}
  };

  // `capacity` must be at least 1.
  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto state = std::make_shared<State>(capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
