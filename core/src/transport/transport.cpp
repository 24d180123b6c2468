#include "transport/transport.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <fmt/format.h>
#include <utility>

#include "logging/logging.hpp"

namespace halvex_core::transport {

namespace {

const logging::Logger& log() {
  static const logging::Logger logger = logging::logger("halvex_core::transport");
  return logger;
}

using RequestQueue = async::BoundedQueue<Outbound>;

// How one wait for the response ended; a frame or the end of the frame source settle the
// request, the deadline calls for a resend.
struct Wait {
  std::optional<Reply> settled;
};

// Takes frames until one carries `expected`; every other frame is dropped and the wait goes on
// under the same deadline.
asio::awaitable<Wait> wait_for_response(TransportIo& io, std::uint8_t expected,
                                        Clock::time_point deadline) {
  for (;;) {
    auto receiving = io.next_frame(deadline);
    NextFrame next = co_await std::move(receiving);
    switch (next.status) {
      case NextFrame::Status::Frame:
        if (next.frame.cmd == expected) co_return Wait{Reply(std::move(next.frame))};
        log().debug(fmt::format("等待应答时收到非匹配帧 cmd=0x{:02X}", next.frame.cmd));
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
asio::awaitable<Reply> execute_transaction(TransportIo& io, std::uint8_t cmd, std::uint16_t seq,
                                           const protocol::Bytes& data,
                                           std::chrono::milliseconds timeout) {
  auto frame = protocol::build_frame(cmd, seq, data);
  if (!frame) co_return std::unexpected(TransportError::io(frame.error()));
  const std::uint8_t expected = protocol::response_cmd(cmd);
  for (int resends = 0;; ++resends) {
    auto writing = io.write(*frame);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    auto waiting = wait_for_response(io, expected, Clock::now() + timeout);
    Wait wait = co_await std::move(waiting);
    if (wait.settled) co_return std::move(*wait.settled);
    if (resends == kMaxResends) {
      log().warn(fmt::format("命令 0x{:02X} seq={} 应答超时，重试耗尽", cmd, seq));
      co_return std::unexpected(TransportError::timeout());
    }
    log().warn(fmt::format("命令 0x{:02X} seq={} 应答超时，第 {}/{} 次重发", cmd, seq, resends + 1,
                           kMaxResends));
  }
}

asio::awaitable<void> writer_task(std::shared_ptr<TransportIo> io, RequestQueue::Receiver rx,
                                  std::chrono::milliseconds timeout) {
  std::uint16_t last_seq = 0;
  for (;;) {
    auto receiving = rx.receive();
    std::optional<Outbound> next = co_await std::move(receiving);
    if (!next) co_return;  // every Transport handle is gone and the queue is drained
    last_seq = next_sequence(last_seq);
    auto exchange = execute_transaction(*io, next->cmd, last_seq, next->data, timeout);
    Reply outcome = co_await std::move(exchange);
    // A requester that no longer waits has dropped its reply end; the outcome goes nowhere.
    (void)next->reply.send(std::move(outcome));
  }
}

void report_writer_end(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log().error(fmt::format("传输写任务异常结束: {}", e.what()));
  } catch (...) {
    log().error("传输写任务异常结束");
  }
}

}  // namespace

Transport::Transport(const asio::any_io_executor& executor, std::shared_ptr<TransportIo> io,
                     std::optional<std::chrono::milliseconds> timeout) {
  auto queue = RequestQueue::create(kRequestQueueCapacity);
  m_tx = std::move(queue.first);
  asio::co_spawn(executor,
                 writer_task(std::move(io), std::move(queue.second),
                             timeout.value_or(kDefaultResponseTimeout)),
                 report_writer_end);
}

asio::awaitable<Reply> Transport::request(std::uint8_t cmd, protocol::Bytes data) const {
  auto reply = async::Oneshot<Reply>::create();
  Outbound outbound{cmd, std::move(data), std::move(reply.first)};
  auto sending = m_tx.send(std::move(outbound));
  const bool queued = co_await std::move(sending);
  if (!queued) co_return std::unexpected(TransportError::channel_closed());
  auto receiving = reply.second.receive();
  std::optional<Reply> outcome = co_await std::move(receiving);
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
