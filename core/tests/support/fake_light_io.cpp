#include "support/fake_light_io.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/result.hpp"

namespace halvex_core::test_support {

std::shared_ptr<FakeLightIo> FakeLightIo::create() {
  return std::make_shared<FakeLightIo>();
}

FakeLightIo::FakeLightIo() {
  auto queue = async::UnboundedQueue<protocol::Frame>::create();
  m_inbound.emplace(std::move(queue.first));
  m_frames = std::move(queue.second);
}

FakeLightIo::Script& FakeLightIo::script_for(std::uint8_t cmd) {
  return m_scripts[cmd];
}

void FakeLightIo::answer(std::uint8_t cmd, protocol::Bytes payload) {
  std::lock_guard lock(m_mutex);
  auto& script = script_for(cmd);
  script.mode = Script::Mode::Answer;
  script.payload = std::move(payload);
}

void FakeLightIo::reject(std::uint8_t cmd, std::uint8_t result) {
  answer(cmd, {result, 0x00, 0x00, 0x00});
}

void FakeLightIo::stay_silent(std::uint8_t cmd) {
  std::lock_guard lock(m_mutex);
  script_for(cmd).mode = Script::Mode::Silent;
}

void FakeLightIo::ignore_next(std::uint8_t cmd, int writes) {
  std::lock_guard lock(m_mutex);
  script_for(cmd).ignore = writes;
}

void FakeLightIo::answer_after(std::uint8_t cmd, std::chrono::milliseconds delay) {
  std::lock_guard lock(m_mutex);
  script_for(cmd).delay = delay;
}

void FakeLightIo::fail_writes(std::string text) {
  std::lock_guard lock(m_mutex);
  m_write_failure = std::move(text);
}

void FakeLightIo::hold_writes() {
  std::lock_guard lock(m_mutex);
  m_holding = true;
}

void FakeLightIo::release_writes() {
  std::vector<async::Oneshot<bool>::Sender> held;
  {
    std::lock_guard lock(m_mutex);
    m_holding = false;
    held.swap(m_held);
  }
  for (auto& sender : held) (void)sender.send(true);
}

void FakeLightIo::push_frame(protocol::Frame frame) {
  deliver(std::move(frame));
}

void FakeLightIo::close() {
  std::lock_guard lock(m_mutex);
  m_inbound.reset();
}

void FakeLightIo::deliver(protocol::Frame frame) {
  std::lock_guard lock(m_mutex);
  if (m_inbound) (void)m_inbound->send(std::move(frame));
}

std::vector<protocol::Frame> FakeLightIo::written() const {
  std::lock_guard lock(m_mutex);
  return m_written;
}

std::size_t FakeLightIo::write_count() const {
  std::lock_guard lock(m_mutex);
  return m_written.size();
}

bool FakeLightIo::wait_for_writes(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_written_changed.wait_for(lock, timeout, [&] { return m_written.size() >= count; });
}

std::optional<std::pair<protocol::Frame, std::chrono::milliseconds>> FakeLightIo::respond(
    const protocol::Frame& request) {
  auto& script = script_for(request.cmd);
  if (script.ignore > 0) {
    --script.ignore;
    return std::nullopt;
  }
  if (script.mode == Script::Mode::Silent) return std::nullopt;
  protocol::Frame response{script.payload, request.seq, protocol::response_cmd(request.cmd)};
  return std::make_pair(std::move(response), script.delay);
}

asio::awaitable<Result<void, transport::TransportError>> FakeLightIo::write(protocol::Bytes frame) {
  protocol::FrameParser parser;
  parser.push(frame);
  auto decoded = parser.next_frame();
  if (!decoded)
    co_return std::unexpected(transport::TransportError::io("fake light: undecodable frame"));

  std::optional<async::Oneshot<bool>::Receiver> held;
  {
    std::lock_guard lock(m_mutex);
    m_written.push_back(*decoded);
    m_written_changed.notify_all();
    if (m_holding) {
      auto gate = async::Oneshot<bool>::create();
      m_held.push_back(std::move(gate.first));
      held.emplace(std::move(gate.second));
    }
  }
  if (held) {
    co_await held->receive();
  }

  std::optional<std::pair<protocol::Frame, std::chrono::milliseconds>> response;
  {
    std::lock_guard lock(m_mutex);
    if (m_write_failure) co_return std::unexpected(transport::TransportError::io(*m_write_failure));
    response = respond(*decoded);
  }
  if (!response) co_return Result<void, transport::TransportError>{};
  if (response->second.count() == 0) {
    deliver(std::move(response->first));
    co_return Result<void, transport::TransportError>{};
  }
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(
      executor,
      [self = shared_from_this(), frame = std::move(response->first),
       delay = response->second]() mutable -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        self->deliver(std::move(frame));
      },
      asio::detached);
  co_return Result<void, transport::TransportError>{};
}

asio::awaitable<transport::NextFrame> FakeLightIo::next_frame(
    transport::Clock::time_point deadline) {
  auto got = co_await m_frames.receive_until(deadline);
  if (got) co_return transport::NextFrame::of(std::move(*got));
  if (got.error() == async::QueueEnd::Closed) co_return transport::NextFrame::ended();
  co_return transport::NextFrame::deadline_passed();
}

}  // namespace halvex_core::test_support
