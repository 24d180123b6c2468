#pragma once
// The abstract byte link under the transport, and the transport's error record.

#include <chrono>
#include <string>
#include <variant>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "protocol/frame.hpp"

namespace halvex_core::transport {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct TransportError {
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct Timeout {
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct ChannelClosed {
    friend bool operator==(const ChannelClosed&, const ChannelClosed&) = default;
  };
  struct Parse {
    protocol::ParseError error;
    friend bool operator==(const Parse&, const Parse&) = default;
  };

  std::variant<Io, Timeout, ChannelClosed, Parse> kind;

  static TransportError io(std::string text) { return {Io{std::move(text)}}; }
  static TransportError timeout() { return {Timeout{}}; }
  static TransportError channel_closed() { return {ChannelClosed{}}; }

  // "IO 错误: {}", "应答超时", "传输通道关闭", "帧解析失败: {:?}".
  std::string display() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// What a wait for the next frame ended with: a frame, the frame source gone for good, or the
// caller's deadline.
struct NextFrame {
  enum class Status { Frame, Ended, DeadlinePassed };
  Status status = Status::Ended;
  protocol::Frame frame;

  static NextFrame of(protocol::Frame f) { return {Status::Frame, std::move(f)}; }
  static NextFrame ended() { return {Status::Ended, {}}; }
  static NextFrame deadline_passed() { return {Status::DeadlinePassed, {}}; }
};

// A byte link to the light. Both operations may be called from any task; implementations are
// held by shared ownership.
class TransportIo {
 public:
  virtual ~TransportIo() = default;

  // Sends one complete encoded frame.
  [[nodiscard]] virtual asio::awaitable<Result<void, TransportError>> write(
      protocol::Bytes frame) = 0;

  // The next received frame that is not a device event. The deadline is part of the wait, so a
  // frame that arrives as the deadline passes stays queued for the next call instead of being
  // lost between a racing timer and a receive.
  [[nodiscard]] virtual asio::awaitable<NextFrame> next_frame(Clock::time_point deadline) = 0;
};

}  // namespace halvex_core::transport
