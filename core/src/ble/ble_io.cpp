#include "ble/ble_io.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/string.hpp>
#include <exception>
#include <tuple>

#include "async/spawn.hpp"
#include "base/display.hpp"
#include "base/result.hpp"
#include "ble/log.hpp"
#include "logging/logging.hpp"

namespace halvex_core::ble {

namespace {

using protocol::Bytes;
using protocol::Frame;

// UUIDs as values: the same 128 bits whatever the letter case of their hex digits. (The
// characteristic constants are upper case, so this is the library's UUID in upper case compared
// with the constant.)
bool same_uuid(std::string_view a, std::string_view b) {
  return boost::beast::iequals(a, b);
}

const Characteristic* find_characteristic(const std::vector<Characteristic>& all,
                                          std::string_view uuid) {
  auto it = std::find_if(all.begin(), all.end(),
                         [uuid](const Characteristic& c) { return same_uuid(c.uuid, uuid); });
  return it == all.end() ? nullptr : &*it;
}

asio::awaitable<void> disconnect_quietly(std::shared_ptr<Peripheral> peripheral) {
  ignore_result(co_await peripheral->disconnect(), "quietly: nobody waits for the outcome");
}

std::string characteristics_field(const std::vector<Characteristic>& all) {
  std::vector<std::tuple<std::string, std::string, std::vector<std::string>>> listed;
  for (const auto& c : all) listed.emplace_back(c.uuid, c.service_uuid, c.flags);
  return fmt::format("{}", listed);
}

}  // namespace

std::vector<protocol::ByteView> chunk_frame(protocol::ByteView frame) {
  std::vector<protocol::ByteView> pieces;
  for (std::size_t at = 0; at < frame.size(); at += kWriteChunkLen) {
    pieces.push_back(frame.subspan(at, std::min(kWriteChunkLen, frame.size() - at)));
  }
  return pieces;
}

BleIo::BleIo(std::shared_ptr<Peripheral> peripheral, Characteristic rx, FrameQueue::Receiver frames,
             EventQueue::Receiver events)
    : m_peripheral(std::move(peripheral)),
      m_rx(std::move(rx)),
      m_frames(std::move(frames)),
      m_events(std::move(events)) {}

asio::awaitable<Result<BleIo::Connected, BleError>> BleIo::connect(
    std::shared_ptr<Adapter> adapter, std::shared_ptr<Peripheral> peripheral, BleTimings timings) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string id = peripheral->id();
  try {
    log.info("BLE peripheral.connect 开始", {logging::field("peripheral", id)});
    auto connected = co_await peripheral->connect();
    if (!connected) co_return std::unexpected(BleError::connect(connected.error().display()));
    log.info("BLE peripheral.connect 完成", {logging::field("peripheral", id)});

    // From here the radio link is up: a failure must not leave the light connected to nobody.
    auto outcome = co_await set_up(executor, adapter, peripheral, timings);
    if (!outcome) {
      co_await disconnect_quietly(peripheral);
    }
    co_return outcome;
  } catch (...) {
    // Cancelled, for instance by the caller's time bound: the light may be connected, or about to
    // be, with nobody to use it.
    async::spawn_logged(executor, disconnect_quietly(peripheral), log, "BLE disconnect");
    throw;
  }
}

asio::awaitable<Result<BleIo::Connected, BleError>> BleIo::set_up(
    asio::any_io_executor executor, std::shared_ptr<Adapter> adapter,
    std::shared_ptr<Peripheral> peripheral, BleTimings timings) {
  const std::string id = peripheral->id();
  log.info("BLE discover_services 开始", {logging::field("peripheral", id)});
  auto discovered = co_await peripheral->discover_services();
  if (!discovered) co_return std::unexpected(BleError::connect(discovered.error().display()));
  log.info("BLE discover_services 完成",
           {logging::field("peripheral", id),
            logging::field("services", [&] { return peripheral->services(); })});

  const auto characteristics = peripheral->characteristics();
  log.info("BLE 已发现特征",
           {logging::field("peripheral", id), logging::field("characteristics", [&] {
              return characteristics_field(characteristics);
            })});
  const Characteristic* rx = find_characteristic(characteristics, kWriteCharacteristicUuid);
  const Characteristic* tx = find_characteristic(characteristics, kNotifyCharacteristicUuid);
  if (!rx || !tx) co_return std::unexpected(BleError::no_characteristic());

  log.info("BLE subscribe TX 开始",
           {logging::field("peripheral", id), logging::field("uuid", tx->uuid)});
  auto subscribed = co_await peripheral->subscribe(*tx);
  if (!subscribed) co_return std::unexpected(BleError::subscribe(subscribed.error().display()));
  log.info("BLE subscribe TX 完成",
           {logging::field("peripheral", id), logging::field("uuid", tx->uuid)});

  log.info("BLE notifications stream 获取开始");
  auto stream = co_await peripheral->notifications();
  if (!stream) co_return std::unexpected(BleError::subscribe(stream.error().display()));
  log.info("BLE notifications stream 获取完成");

  auto [frames_tx, frames_rx] = FrameQueue::create();
  auto [events_tx, events_rx] = EventQueue::create();
  async::spawn_logged(
      executor,
      notification_reader_task(std::move(*stream), tx->uuid, std::move(frames_tx), events_tx), log,
      "BLE notification_reader_task");
  async::spawn_logged(executor, adapter_watcher_task(adapter, id, events_tx), log,
                      "BLE adapter_watcher_task");
  auto io = std::make_shared<BleIo>(peripheral, *rx, std::move(frames_rx), std::move(events_rx));

  // Our own sender keeps the event queue open for the whole handshake, whatever the tasks do.
  auto handshake = co_await io->handshake(timings);
  events_tx = EventQueue::Sender{};
  if (!handshake) co_return std::unexpected(std::move(handshake.error()));
  co_return Connected{std::move(io), std::move(*handshake)};
}

asio::awaitable<Result<HandshakeInfo, BleError>> BleIo::handshake(BleTimings timings) {
  if (!m_events) co_return std::unexpected(BleError::notify_closed());
  auto events = std::move(*m_events);
  m_events.reset();
  auto frames_guard = co_await m_frames_lock.lock();
  std::uint16_t seq = 0;

  auto finish = [&](Result<HandshakeInfo, BleError> outcome) {
    frames_guard.unlock();
    m_events = std::move(events);
    return outcome;
  };

  log.info("BLE 握手：等待 DEVICE_READY");
  const auto ready_deadline = transport::Clock::now() + timings.device_ready;
  std::optional<BleEvent::DeviceReady> ready;
  while (!ready) {
    auto event = co_await events.receive_until(ready_deadline);
    if (!event) {
      if (event.error() == async::QueueEnd::DeadlinePassed) {
        co_return finish(std::unexpected(BleError::connect("等待 DEVICE_READY 超时")));
      }
      co_return finish(std::unexpected(BleError::connect("等待 DEVICE_READY 期间设备断开")));
    }
    if (std::holds_alternative<BleEvent::Disconnected>(event->kind)) {
      co_return finish(std::unexpected(BleError::connect("等待 DEVICE_READY 期间设备断开")));
    }
    if (auto* r = std::get_if<BleEvent::DeviceReady>(&event->kind)) ready = *r;
  }
  if (ready->protocol_version() != protocol::kProtocolVersion) {
    co_return finish(std::unexpected(
        BleError::connect(fmt::format("协议版本不兼容: 0x{:02X}", ready->protocol_version()))));
  }
  log.info("BLE 握手：收到 DEVICE_READY",
           {logging::field("protocol_version", ready->protocol_version())});

  HandshakeInfo info;

  log.info("BLE 握手：GET_DEVICE_INFO");
  auto device_info =
      co_await request_response(protocol::cmd::kGetDeviceInfo, ++seq, timings.response);
  if (!device_info) co_return finish(std::unexpected(std::move(device_info.error())));
  auto device = protocol::parse_device_info_response(device_info->payload);
  if (!device) co_return finish(std::unexpected(BleError::connect("GET_DEVICE_INFO 应答解析失败")));
  if (!device->result.is_ok()) {
    co_return finish(std::unexpected(
        BleError::connect(fmt::format("GET_DEVICE_INFO 被拒绝: {}", device->result.display()))));
  }
  info.device_info = *device;

  log.info("BLE 握手：GET_CAPABILITIES");
  auto capabilities =
      co_await request_response(protocol::cmd::kGetCapabilities, ++seq, timings.response);
  if (!capabilities) co_return finish(std::unexpected(std::move(capabilities.error())));
  auto caps = protocol::parse_capabilities_response(capabilities->payload);
  if (!caps) co_return finish(std::unexpected(BleError::connect("GET_CAPABILITIES 应答解析失败")));
  if (!caps->result.is_ok()) {
    co_return finish(std::unexpected(
        BleError::connect(fmt::format("GET_CAPABILITIES 被拒绝: {}", caps->result.display()))));
  }
  info.capabilities = *caps;

  if ((caps->capability_bits & protocol::kPowerStatusCapabilityMask) != 0) {
    auto power = co_await request_response(protocol::cmd::kGetPowerStatus, ++seq, timings.response);
    if (!power) co_return finish(std::unexpected(std::move(power.error())));
    auto status = protocol::parse_power_status_response(power->payload);
    if (!status)
      co_return finish(std::unexpected(BleError::connect("GET_POWER_STATUS 应答解析失败")));
    if (status->result.is_ok()) {
      info.power_status = *status;
    } else {
      log.warn("GET_POWER_STATUS 被拒绝: {}，按无电源处理", status->result);
    }
  }
  co_return finish(std::move(info));
}

asio::awaitable<Result<Frame, BleError>> BleIo::request_response(
    std::uint8_t cmd, std::uint16_t seq, std::chrono::milliseconds timeout) {
  auto request = protocol::build_frame(cmd, seq, {});
  if (!request) co_return std::unexpected(BleError::write(request.error().display()));
  // The handshake's requests are 9 bytes and go in one piece.
  auto written = co_await m_peripheral->write(m_rx, std::move(*request), WriteType::WithResponse);
  if (!written) co_return std::unexpected(BleError::write(written.error().display()));
  const auto deadline = transport::Clock::now() + timeout;
  const auto expected = protocol::response_cmd(cmd);
  for (;;) {
    auto frame = co_await m_frames.receive_until(deadline);
    if (!frame) {
      if (frame.error() == async::QueueEnd::Closed)
        co_return std::unexpected(BleError::notify_closed());
      co_return std::unexpected(BleError::connect(fmt::format("命令 0x{:02X} 应答超时", cmd)));
    }
    if (frame->cmd == expected) co_return std::move(*frame);
  }
}

asio::awaitable<Result<void, transport::TransportError>> BleIo::write(Bytes frame) {
  for (auto piece : chunk_frame(frame)) {
    auto written = co_await m_peripheral->write(m_rx, Bytes(piece.begin(), piece.end()),
                                                WriteType::WithResponse);
    if (!written) {
      co_return std::unexpected(
          transport::TransportError::io(fmt::format("BLE 写入失败: {}", written.error())));
    }
  }
  co_return Result<void, transport::TransportError>{};
}

asio::awaitable<transport::NextFrame> BleIo::next_frame(transport::Clock::time_point deadline) {
  auto guard = co_await m_frames_lock.lock();
  auto frame = co_await m_frames.receive_until(deadline);
  if (frame) co_return transport::NextFrame::of(std::move(*frame));
  if (frame.error() == async::QueueEnd::Closed) co_return transport::NextFrame::ended();
  co_return transport::NextFrame::deadline_passed();
}

asio::awaitable<Result<void, BleError>> BleIo::disconnect() {
  auto disconnected = co_await m_peripheral->disconnect();
  if (!disconnected) {
    co_return std::unexpected(
        BleError::connect(fmt::format("主动断开失败: {}", disconnected.error())));
  }
  co_return Result<void, BleError>{};
}

std::optional<EventQueue::Receiver> BleIo::take_events() {
  auto events = std::move(m_events);
  m_events.reset();
  return events;
}

asio::awaitable<void> notification_reader_task(NotificationStream stream, std::string notify_uuid,
                                               FrameQueue::Sender frames,
                                               EventQueue::Sender events) {
  protocol::FrameParser parser;
  for (;;) {
    auto notification = co_await stream.next();
    if (!notification) {
      (void)events.send(BleEvent{BleEvent::Disconnected{}});
      co_return;
    }
    if (!same_uuid(notification->uuid, notify_uuid)) continue;
    // Garbage, broken frames and frames split anywhere are the parser's business: it discards
    // what is not a frame and keeps an incomplete one for the next notification.
    parser.push(notification->value);
    while (auto frame = parser.next_frame()) {
      if (protocol::is_event_cmd(frame->cmd)) {
        if (frames.is_closed()) co_return;
        // Nobody may be listening for events (the event loop has gone); the link still carries
        // responses, so the event is dropped rather than the link.
        if (auto event = parse_event(*frame)) (void)events.send(std::move(*event));
      } else if (!frames.send(std::move(*frame))) {
        co_return;
      }
    }
  }
}

asio::awaitable<void> adapter_watcher_task(std::shared_ptr<Adapter> adapter,
                                           std::string peripheral_id, EventQueue::Sender events) {
  auto stream = co_await adapter->events();
  if (!stream) {
    log.warn("订阅适配器事件失败: {}", stream.error());
    co_return;
  }
  for (;;) {
    auto event = co_await stream->next();
    if (!event) co_return;
    if (event->kind == AdapterEvent::Kind::DeviceDisconnected &&
        event->peripheral_id == peripheral_id) {
      (void)events.send(BleEvent{BleEvent::Disconnected{}});
      co_return;
    }
  }
}

}  // namespace halvex_core::ble
