#pragma once
// One connected light: connecting and the connection handshake, the two tasks that serve the link
// (notification reader, adapter watcher), frames out in 20-byte writes and frames in through a
// queue, the light's own events through a second queue, and disconnecting.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/awaitable.hpp"
#include "async/unbounded_queue.hpp"
#include "base/result.hpp"
#include "ble/ble_error.hpp"
#include "ble/ble_event.hpp"
#include "ble/central.hpp"
#include "protocol/frame.hpp"
#include "transport/transport_io.hpp"

namespace halvex_core::ble {

// The application writes frames to this characteristic and the light notifies frames on the
// other; both compared with the library's UUID text in upper case.
inline constexpr std::string_view kWriteCharacteristicUuid = "3F6A1C2E-8B40-4D97-A25E-6C0B72786372";
inline constexpr std::string_view kNotifyCharacteristicUuid =
    "3F6A1C2E-8B40-4D97-A25E-6C0B74786372";

// Frames go out in pieces of this size, each a write with response.
inline constexpr std::size_t kWriteChunkLen = 20;

// A frame cut into write pieces: 20 bytes each, the last one shorter.
std::vector<protocol::ByteView> chunk_frame(protocol::ByteView frame);

// The handshake's waits; tests shorten them.
struct BleTimings {
  std::chrono::milliseconds device_ready{3000};
  std::chrono::milliseconds response{2000};
};

// What the handshake learnt about the light. `power_status` is absent when the capability bits do
// not offer it or the light rejected the request.
struct HandshakeInfo {
  protocol::DeviceInfoResponse device_info;
  protocol::CapabilitiesResponse capabilities;
  std::optional<protocol::PowerStatusResponse> power_status;
};

using FrameQueue = async::UnboundedQueue<protocol::Frame>;
using EventQueue = async::UnboundedQueue<BleEvent>;

class BleIo final : public transport::TransportIo {
 public:
  struct Connected;

  // Connects the peripheral, finds the write and notify characteristics, subscribes, starts the
  // link's two tasks and runs the handshake. Any failure after the radio link came up asks the
  // peripheral to disconnect, so the light is not left connected to nobody; so does a cancelled
  // connect. No overall time-out: the caller bounds it.
  [[nodiscard]] static asio::awaitable<Result<Connected, BleError>> connect(
      std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral,
      BleTimings timings = {});

  ~BleIo() override = default;

  // Writes the frame in 20-byte pieces, each acknowledged before the next; the first failure ends
  // the write with "BLE 写入失败: {}".
  [[nodiscard]] asio::awaitable<Result<void, transport::TransportError>> write(
      protocol::Bytes frame) override;

  // The next response frame, or Ended once the notification reader has stopped.
  [[nodiscard]] asio::awaitable<transport::NextFrame> next_frame(
      transport::Clock::time_point deadline) override;

  // Asks the light to disconnect; the link's tasks end by themselves once it is gone.
  [[nodiscard]] asio::awaitable<Result<void, BleError>> disconnect();

  // The light's events, handed out once: the owner takes them before sharing the link.
  [[nodiscard]] std::optional<EventQueue::Receiver> take_events();

  const std::shared_ptr<Peripheral>& peripheral() const { return m_peripheral; }

  BleIo(std::shared_ptr<Peripheral> peripheral, Characteristic rx, FrameQueue::Receiver frames,
        EventQueue::Receiver events);

 private:
  // Steps after the radio link came up: services, characteristics, subscription, tasks, handshake.
  [[nodiscard]] static asio::awaitable<Result<Connected, BleError>> set_up(
      asio::any_io_executor executor, std::shared_ptr<Adapter> adapter,
      std::shared_ptr<Peripheral> peripheral, BleTimings timings);
  [[nodiscard]] asio::awaitable<Result<HandshakeInfo, BleError>> handshake(BleTimings timings);
  // The handshake's own exchange: one request written whole, its answer matched by command.
  [[nodiscard]] asio::awaitable<Result<protocol::Frame, BleError>> request_response(
      std::uint8_t cmd, std::uint16_t seq, std::chrono::milliseconds timeout);

  std::shared_ptr<Peripheral> m_peripheral;
  Characteristic m_rx;
  // Serialises the readers of the frame queue: the handshake holds it throughout, next_frame for
  // one receive.
  async::AsyncMutex m_frames_lock;
  FrameQueue::Receiver m_frames;
  std::optional<EventQueue::Receiver> m_events;
};

struct BleIo::Connected {
  std::shared_ptr<BleIo> io;
  HandshakeInfo handshake;
};

// The link's reader: turns notifications from the notify characteristic into frames through one
// frame parser; event frames go to the event queue, all others to the frame queue. When the
// stream ends it reports the link lost. It stops once the frame queue is closed (the link is
// gone); while only the event queue is closed it keeps delivering frames and drops events.
asio::awaitable<void> notification_reader_task(NotificationStream stream, std::string notify_uuid,
                                               FrameQueue::Sender frames,
                                               EventQueue::Sender events);

// The link's watcher: reports the link lost when the adapter says this peripheral disconnected.
asio::awaitable<void> adapter_watcher_task(std::shared_ptr<Adapter> adapter,
                                           std::string peripheral_id, EventQueue::Sender events);

}  // namespace halvex_core::ble
