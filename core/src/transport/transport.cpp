#include "transport/transport.hpp"

#include <fmt/format.h>

#include <utility>

#include "async/spawn.hpp"
#include "logging/logging.hpp"

namespace halvex_core::transport {

namespace {

constexpr logging::Logger log{"halvex_core::transport"};

using RequestQueue = async::BoundedQueue<Outbound>;

// How one wait for the response ended; a frame or the end of the frame source settle the
// request, the deadline calls for a resend.
struct Wait {
  std::optional<Reply> settled;
};

// Takes frames until one carries `expected`; every other frame is dropped and the wait goes on
// under the same deadline.
[[nodiscard]] asio::awaitable<Wait> wait_for_response(TransportIo& io, std::uint8_t expected,
                                                      Clock::time_point deadline) {
  for (;;) {
    NextFrame next = co_await io.next_frame(deadline);
    switch (next.status) {
      case NextFrame::Status::Frame:
        if (next.frame.cmd == expected) co_return Wait{Reply(std::move(next.frame))};
        log.debug("等待应答时收到非匹配帧 cmd=0x{:02X}", next.frame.cmd);
        break;
      case NextFrame::Status::Ended:
        co_return Wait{Reply(std::unexpected(TransportError::channel_closed()))};
      case NextFrame::Status::DeadlinePassed:
        co_return Wait{};
    }
  }
}

// One request's exchange: the same frame is written up to three times, each write followed by a
// wait of `timeout` measured from the end of that write.
[[nodiscard]] asio::awaitable<Reply> execute_transaction(TransportIo& io, std::uint8_t cmd,
                                                         std::uint16_t seq,
                                                         const protocol::Bytes& data,
                                                         std::chrono::milliseconds timeout) {
  auto frame = protocol::build_frame(cmd, seq, data);
  if (!frame) co_return std::unexpected(TransportError::io(frame.error().display()));
  const std::uint8_t expected = protocol::response_cmd(cmd);
  for (int resends = 0;; ++resends) {
    auto written = co_await io.write(*frame);
    if (!written) co_return std::unexpected(std::move(written.error()));
    Wait wait = co_await wait_for_response(io, expected, Clock::now() + timeout);
    if (wait.settled) co_return std::move(*wait.settled);
    if (resends == kMaxResends) {
      log.warn("命令 0x{:02X} seq={} 应答超时，重试耗尽", cmd, seq);
      co_return std::unexpected(TransportError::timeout());
    }
    log.warn("命令 0x{:02X} seq={} 应答超时，第 {}/{} 次重发", cmd, seq, resends + 1, kMaxResends);
  }
}

asio::awaitable<void> writer_task(std::shared_ptr<TransportIo> io, RequestQueue::Receiver rx,
                                  std::chrono::milliseconds timeout) {
  std::uint16_t last_seq = 0;
  for (;;) {
    std::optional<Outbound> next = co_await rx.receive();
    if (!next) co_return;  // every Transport handle is gone and the queue is drained
    last_seq = next_sequence(last_seq);
    Reply outcome = co_await execute_transaction(*io, next->cmd, last_seq, next->data, timeout);
    // A requester that no longer waits has dropped its reply end; the outcome goes nowhere.
    (void)next->reply.send(std::move(outcome));
  }
}

}  // namespace

Transport::Transport(const asio::any_io_executor& executor, std::shared_ptr<TransportIo> io,
                     std::optional<std::chrono::milliseconds> timeout) {
  auto queue = RequestQueue::create(kRequestQueueCapacity);
  m_tx = std::move(queue.first);
  async::spawn_logged(executor,
                      writer_task(std::move(io), std::move(queue.second),
                                  timeout.value_or(kDefaultResponseTimeout)),
                      log, "transport writer");
}

asio::awaitable<Reply> Transport::request(std::uint8_t cmd, protocol::Bytes data) const {
  auto reply = async::Oneshot<Reply>::create();
  Outbound outbound{cmd, std::move(data), std::move(reply.first)};
  const bool queued = co_await m_tx.send(std::move(outbound));
  if (!queued) co_return std::unexpected(TransportError::channel_closed());
  std::optional<Reply> outcome = co_await reply.second.receive();
  if (!outcome) co_return std::unexpected(TransportError::channel_closed());
  co_return std::move(*outcome);
}

asio::awaitable<Reply> Transport::set_scene(const protocol::OutputScene& scene) const {
  return request(protocol::cmd::kSetScene, scene.encode_data());
}

asio::awaitable<Reply> Transport::reset_outputs() const {
  return request(protocol::cmd::kResetOutputs, {});
}

}  // namespace halvex_core::transport
