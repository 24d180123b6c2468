#pragma once
// An in-memory light behind the TransportIo interface, for tests of everything that talks to the
// light through the transport. It records every frame written to it and answers each request as
// the test scripts it: with a payload, with a rejection, late, only after some attempts, or not at
// all; its writes can fail or be held back, and its frame source can end. Frames can also be
// pushed in unasked (stray or late responses).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/awaitable.hpp"
#include "async/oneshot.hpp"
#include "async/unbounded_queue.hpp"
#include "base/result.hpp"
#include "protocol/frame.hpp"
#include "transport/transport_io.hpp"

namespace halvex_core::test_support {

namespace asio = boost::asio;

class FakeLightIo final : public transport::TransportIo,
                          public std::enable_shared_from_this<FakeLightIo> {
 public:
  // The response payload of an accepted request: result OK, flag 0, value 0.
  static protocol::Bytes ok_payload() { return {0x00, 0x00, 0x00, 0x00}; }

  static std::shared_ptr<FakeLightIo> create();

  // How the light treats requests with one command id. By default every request is answered at
  // once with `ok_payload`. A response echoes the request's sequence number.
  void answer(std::uint8_t cmd, protocol::Bytes payload);
  // Answers with result byte `result` (then flag 0, value 0).
  void reject(std::uint8_t cmd, std::uint8_t result);
  void stay_silent(std::uint8_t cmd);
  // Ignores the next `writes` frames of this command, then answers as scripted.
  void ignore_next(std::uint8_t cmd, int writes);
  // Answers each request `delay` after its write.
  void answer_after(std::uint8_t cmd, std::chrono::milliseconds delay);

  // Every write fails with this text, as a link whose radio write fails.
  void fail_writes(std::string text);
  // Writes wait until `release_writes` (they count as written from the start); a test keeps a
  // request in flight this way.
  void hold_writes();
  void release_writes();

  // Delivers a frame as if the light had sent it unasked.
  void push_frame(protocol::Frame frame);
  // Ends the frame source for good: waits in progress and later ones see its end.
  void close();

  // Every frame handed to `write` so far (failed writes included), decoded, in order.
  std::vector<protocol::Frame> written() const;
  std::size_t write_count() const;
  // Blocks the calling (test) thread until at least `count` frames were written.
  bool wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const;

  asio::awaitable<Result<void, transport::TransportError>> write(protocol::Bytes frame) override;
  asio::awaitable<transport::NextFrame> next_frame(transport::Clock::time_point deadline) override;

  FakeLightIo();

 private:
  struct Script {
    enum class Mode { Answer, Silent };
    Mode mode = Mode::Answer;
    protocol::Bytes payload = ok_payload();
    int ignore = 0;
    std::chrono::milliseconds delay{0};
  };

  Script& script_for(std::uint8_t cmd);
  // Under the mutex: the response due for a written frame, if any, and when.
  std::optional<std::pair<protocol::Frame, std::chrono::milliseconds>> respond(
      const protocol::Frame& request);
  void deliver(protocol::Frame frame);

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_written_changed;
  std::map<std::uint8_t, Script> m_scripts;
  std::vector<protocol::Frame> m_written;
  std::optional<std::string> m_write_failure;
  bool m_holding = false;
  std::vector<async::Oneshot<bool>::Sender> m_held;
  std::optional<async::UnboundedQueue<protocol::Frame>::Sender> m_inbound;
  async::UnboundedQueue<protocol::Frame>::Receiver m_frames;
};

}  // namespace halvex_core::test_support
