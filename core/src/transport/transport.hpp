#pragma once
// The request/response client to the light. Callers queue requests; one writer task numbers
// each, frames it, writes it through the link, waits a bounded time for the response (matched by
// command alone), resends the same frame at most twice, and answers the caller. Exactly one request
// is in flight at any moment, whatever the number of callers.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "async/awaitable.hpp"
#include "async/bounded_queue.hpp"
#include "async/oneshot.hpp"
#include "base/result.hpp"
#include "protocol/frame.hpp"
#include "protocol/scene.hpp"
#include "transport/transport_io.hpp"

namespace halvex_core::transport {

// What a request ends with: the light's response frame (whose result byte the caller judges), or
// why there is none.
using Reply = Result<protocol::Frame, TransportError>;

// One queued request.
struct Outbound {
  std::uint8_t cmd = 0;
  protocol::Bytes data;
  async::Oneshot<Reply>::Sender reply;
};

inline constexpr std::size_t kRequestQueueCapacity = 64;
inline constexpr std::chrono::milliseconds kDefaultResponseTimeout{500};
inline constexpr int kMaxResends = 2;

// The number for the request after the one numbered `last`: 1, 2, …, 65535, then 1 again; 0 is
// never used.
constexpr std::uint16_t next_sequence(std::uint16_t last) {
  const auto next = static_cast<std::uint16_t>(last + 1);
  return next == 0 ? 1 : next;
}

// The sending end of the request queue. Copies share the one writer task, which ends once every
// copy is gone and the queue is drained.
class Transport {
 public:
  // Starts the writer task on `executor`. The response time-out is `timeout`, 500 ms when none is
  // given.
  Transport(const asio::any_io_executor& executor, std::shared_ptr<TransportIo> io,
            std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Queues one request (waiting while 64 are queued) and waits for its outcome. No time-out of
  // its own: the writer's time-outs bound the wait.
  [[nodiscard]] asio::awaitable<Reply> request(std::uint8_t cmd, protocol::Bytes data) const;

  // SET_SCENE with the scene's encoded payload.
  [[nodiscard]] asio::awaitable<Reply> set_scene(const protocol::OutputScene& scene) const;

  // RESET_OUTPUTS with an empty payload.
  [[nodiscard]] asio::awaitable<Reply> reset_outputs() const;

 private:
  async::BoundedQueue<Outbound>::Sender m_tx;
};

}  // namespace halvex_core::transport
