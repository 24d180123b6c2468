#pragma once
// DeviceIo: the stable byte link under the engine's transport. It holds the current link to the
// light, which may be absent and may be replaced at any time, and forwards the transport's writes
// and frame waits to it. Each forwarded operation holds the read side of the holder's lock for its
// whole length, so a link is never replaced or removed in the middle of a frame write or of a wait
// for a frame: `set` waits until the operation in progress has finished.

#include <chrono>
#include <memory>

#include "async/async_rw_lock.hpp"
#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "protocol/frame.hpp"
#include "transport/transport_io.hpp"

namespace halvex_core::ble {

namespace asio = boost::asio;

// While no link is held, a frame wait looks again at this interval until its deadline.
inline constexpr std::chrono::milliseconds kEmptyHolderPollInterval{200};

class DeviceIo final : public transport::TransportIo {
 public:
  // A new holder with no link.
  static std::shared_ptr<DeviceIo> create(
      std::chrono::milliseconds poll_interval = kEmptyHolderPollInterval);

  // Replaces the held link (nothing empties the holder). Waits for the write or frame wait in
  // progress; the previous link is released, not disconnected.
  asio::awaitable<void> set(std::shared_ptr<transport::TransportIo> link);

  // Empties the holder only while it still holds `link`, so a newer link set meanwhile stays;
  // whether it did. Waits like `set`.
  asio::awaitable<bool> clear_if(std::shared_ptr<transport::TransportIo> link);

  asio::awaitable<bool> is_connected();

  // Fails at once with "设备未连接" when no link is held; otherwise the link's own outcome.
  [[nodiscard]] asio::awaitable<Result<void, transport::TransportError>> write(
      protocol::Bytes frame) override;

  // The held link's answer; while no link is held, waits in steps until one is set or the
  // deadline passes.
  [[nodiscard]] asio::awaitable<transport::NextFrame> next_frame(
      transport::Clock::time_point deadline) override;

  explicit DeviceIo(std::chrono::milliseconds poll_interval);

 private:
  async::AsyncRwLock m_lock;
  std::shared_ptr<transport::TransportIo> m_link;  // guarded by m_lock
  const std::chrono::milliseconds m_poll_interval;
};

}  // namespace halvex_core::ble
