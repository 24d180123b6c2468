#pragma once
// A channel for exactly one value, from one sender to one receiver: the reply to one request.
// A sender dropped without sending ends the receiver's wait empty-handed; a value sent after the
// receiver is gone is dropped and the sender learns it.

#include <memory>
#include <utility>

#include "async/channel.hpp"

namespace halvex_core::async {

template <typename T>
class Oneshot {
  using State = detail::ChannelState<T>;

 public:
  class Sender : private detail::SenderHandle<T> {
   public:
    Sender() = default;
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Delivers the value; false when the receiver is gone (the value is dropped). A sender sends
    // once: afterwards it is empty, and the receiver sees the end after the value.
    [[nodiscard]] bool send(T value) {
      const bool sent = this->offer(std::move(value));
      this->release();
      return sent;
    }

    // Whether the receiver is gone, so that sending would be in vain.
    using detail::SenderHandle<T>::is_closed;

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> state) : detail::SenderHandle<T>(std::move(state)) {}
  };

  class Receiver : private detail::ReceiverCore<T> {
   public:
    Receiver() = default;

    // The value; nothing when the sender went away without sending. A receive cancelled after the
    // value arrived leaves the value for the next receive.
    using detail::ReceiverCore<T>::receive;

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> state) : detail::ReceiverCore<T>(std::move(state)) {}
  };

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>(detail::kUnlimited);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace halvex_core::async
