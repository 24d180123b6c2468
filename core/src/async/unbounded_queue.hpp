#pragma once
// A first-in first-out queue without a size limit between tasks and threads. Sending never waits
// and works from any thread, inside the async runtime or not. The queue closes when its last
// sender is gone; items already queued stay readable, and the receiver sees the end only after
// them. Once the receiver is gone, sending fails and the item is dropped.

#include <cstddef>
#include <memory>
#include <utility>

#include "async/channel.hpp"

namespace halvex_core::async {

template <typename T>
class UnboundedQueue {
  using State = detail::ChannelState<T>;

 public:
  // Copies count as further senders.
  class Sender : private detail::SenderHandle<T> {
   public:
    Sender() = default;

    // Queues the item; false when the receiver is gone (the item is dropped then).
    [[nodiscard]] bool send(T item) const { return this->offer(std::move(item)); }

    using detail::SenderHandle<T>::is_closed;

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<State> state) : detail::SenderHandle<T>(std::move(state)) {}
  };

  class Receiver : private detail::ReceiverCore<T> {
   public:
    Receiver() = default;

    using detail::ReceiverCore<T>::receive;
    using detail::ReceiverCore<T>::receive_until;
    using detail::ReceiverCore<T>::try_receive;
    using detail::ReceiverCore<T>::size;

   private:
    friend class UnboundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : detail::ReceiverCore<T>(std::move(state)) {}
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>(detail::kUnlimited);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
