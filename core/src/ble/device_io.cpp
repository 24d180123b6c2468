#include "ble/device_io.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <utility>

namespace halvex_core::ble {

namespace {
constexpr const char* kNotConnected = "设备未连接";
}  // namespace

std::shared_ptr<DeviceIo> DeviceIo::create(std::chrono::milliseconds poll_interval) {
  return std::make_shared<DeviceIo>(poll_interval);
}

DeviceIo::DeviceIo(std::chrono::milliseconds poll_interval) : m_poll_interval(poll_interval) {}

asio::awaitable<void> DeviceIo::set(std::shared_ptr<transport::TransportIo> link) {
  auto locking = m_lock.write();
  auto guard = co_await std::move(locking);
  std::swap(m_link, link);
  guard.unlock();
  // `link` now holds the previous one, released here outside the lock.
}

asio::awaitable<bool> DeviceIo::is_connected() {
  auto locking = m_lock.read();
  auto guard = co_await std::move(locking);
  co_return m_link != nullptr;
}

asio::awaitable<std::expected<void, transport::TransportError>> DeviceIo::write(protocol::Bytes frame) {
  auto locking = m_lock.read();
  auto guard = co_await std::move(locking);
  if (!m_link) co_return std::unexpected(transport::TransportError::io(kNotConnected));
  auto writing = m_link->write(std::move(frame));
  auto written = co_await std::move(writing);
  co_return written;
}

asio::awaitable<transport::NextFrame> DeviceIo::next_frame(transport::Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  for (;;) {
    {
      auto locking = m_lock.read();
      auto guard = co_await std::move(locking);
      if (m_link) {
        auto waiting = m_link->next_frame(deadline);
        transport::NextFrame next = co_await std::move(waiting);
        co_return next;
      }
    }
    const auto now = transport::Clock::now();
    if (now >= deadline) co_return transport::NextFrame::deadline_passed();
    asio::steady_timer pause(executor, std::min(deadline, now + m_poll_interval));
    auto sleeping = pause.async_wait(asio::use_awaitable);
    co_await std::move(sleeping);
  }
}

}  // namespace halvex_core::ble
