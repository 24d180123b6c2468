#include "ble/device_io.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/result.hpp"

namespace halvex_core::ble {

namespace {
constexpr const char* kNotConnected = "设备未连接";
}  // namespace

std::shared_ptr<DeviceIo> DeviceIo::create(std::chrono::milliseconds poll_interval) {
  return std::make_shared<DeviceIo>(poll_interval);
}

DeviceIo::DeviceIo(std::chrono::milliseconds poll_interval) : m_poll_interval(poll_interval) {}

asio::awaitable<void> DeviceIo::set(std::shared_ptr<transport::TransportIo> link) {
  auto guard = co_await m_lock.write();
  std::swap(m_link, link);
  guard.unlock();
  // `link` now holds the previous one, released here outside the lock.
}

asio::awaitable<bool> DeviceIo::clear_if(std::shared_ptr<transport::TransportIo> link) {
  auto guard = co_await m_lock.write();
  const bool held = link != nullptr && m_link == link;
  std::shared_ptr<transport::TransportIo> previous;
  if (held) previous.swap(m_link);
  guard.unlock();
  // The holder's reference, released here outside the lock.
  co_return held;
}

asio::awaitable<bool> DeviceIo::is_connected() {
  auto guard = co_await m_lock.read();
  co_return m_link != nullptr;
}

asio::awaitable<Result<void, transport::TransportError>> DeviceIo::write(protocol::Bytes frame) {
  auto guard = co_await m_lock.read();
  if (!m_link) co_return std::unexpected(transport::TransportError::io(kNotConnected));
  auto written = co_await m_link->write(std::move(frame));
  co_return written;
}

asio::awaitable<transport::NextFrame> DeviceIo::next_frame(transport::Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    {
      auto guard = co_await m_lock.read();
      if (m_link) {
        transport::NextFrame next = co_await m_link->next_frame(deadline);
        co_return next;
      }
    }
    const auto now = transport::Clock::now();
    if (now >= deadline) co_return transport::NextFrame::deadline_passed();
    asio::steady_timer pause(executor, std::min(deadline, now + m_poll_interval));
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace halvex_core::ble
