#include "support/fake_central.hpp"

#include <algorithm>

#include "async/unbounded_queue.hpp"

namespace halvex_test {

namespace ble = halvex_core::ble;
namespace protocol = halvex_core::protocol;
using halvex_core::async::UnboundedQueue;

ble::Characteristic write_characteristic() {
  return {.uuid = "3f6a1c2e-8b40-4d97-a25e-6c0b72786372",
          .service_uuid = "3f6a1c2e-8b40-4d97-a25e-6c0b70786372",
          .flags = {"write"},
          .handle = "char000b"};
}

ble::Characteristic notify_characteristic() {
  return {.uuid = "3f6a1c2e-8b40-4d97-a25e-6c0b74786372",
          .service_uuid = "3f6a1c2e-8b40-4d97-a25e-6c0b70786372",
          .flags = {"notify"},
          .handle = "char000d"};
}

FakePeripheral::FakePeripheral(std::string id) : m_id(std::move(id)) {
  auto [tx, rx] = UnboundedQueue<ble::Notification>::create();
  m_feed.emplace(std::move(tx));
  m_stream.emplace(std::move(rx));
}

bool FakePeripheral::notify(const std::string& uuid, Bytes bytes) {
  std::lock_guard lock(m_mutex);
  return m_feed && m_feed->send(ble::Notification{uuid, std::move(bytes)});
}

void FakePeripheral::notify_frame(std::uint8_t cmd, std::uint16_t seq, const Bytes& payload) {
  (void)notify(notify_characteristic().uuid, protocol::build_frame(cmd, seq, payload).value());
}

void FakePeripheral::end_notifications() {
  std::lock_guard lock(m_mutex);
  m_feed.reset();
}

std::vector<WriteRecord> FakePeripheral::writes() const {
  std::lock_guard lock(m_mutex);
  return m_writes;
}

int FakePeripheral::connect_calls() const {
  std::lock_guard lock(m_mutex);
  return m_connects;
}

int FakePeripheral::disconnect_calls() const {
  std::lock_guard lock(m_mutex);
  return m_disconnects;
}

asio::awaitable<LibraryResult<std::optional<ble::PeripheralProperties>>>
FakePeripheral::properties() {
  if (properties_error) co_return std::unexpected(ble::LibraryError::other(*properties_error));
  co_return properties_value;
}

void FakePeripheral::fail_connects(int count, std::string text) {
  std::lock_guard lock(m_mutex);
  m_failing_connects = count;
  m_connect_failure = std::move(text);
}

asio::awaitable<LibraryResult<void>> FakePeripheral::connect() {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(m_mutex);
    ++m_connects;
    if (m_failing_connects > 0) {
      --m_failing_connects;
      failure = m_connect_failure;
    }
    // A light connected again after its notifications were taken gets a fresh stream.
    if (!m_stream) {
      auto [tx, rx] = UnboundedQueue<ble::Notification>::create();
      m_feed.emplace(std::move(tx));
      m_stream.emplace(std::move(rx));
    }
  }
  if (failure) co_return std::unexpected(ble::LibraryError::other(*failure));
  if (connect_gate) {
    co_await connect_gate();
  }
  if (connect_error) co_return std::unexpected(ble::LibraryError::other(*connect_error));
  co_return LibraryResult<void>{};
}

asio::awaitable<LibraryResult<void>> FakePeripheral::discover_services() {
  if (discover_error) co_return std::unexpected(ble::LibraryError::other(*discover_error));
  co_return LibraryResult<void>{};
}

std::vector<std::string> FakePeripheral::services() const {
  return service_uuids;
}

std::vector<ble::Characteristic> FakePeripheral::characteristics() const {
  return characteristic_list;
}

asio::awaitable<LibraryResult<void>> FakePeripheral::subscribe(const ble::Characteristic&) {
  if (subscribe_error) co_return std::unexpected(ble::LibraryError::other(*subscribe_error));
  if (on_subscribe) on_subscribe(*this);
  co_return LibraryResult<void>{};
}

asio::awaitable<LibraryResult<ble::NotificationStream>> FakePeripheral::notifications() {
  if (notifications_error)
    co_return std::unexpected(ble::LibraryError::other(*notifications_error));
  std::lock_guard lock(m_mutex);
  if (!m_stream) co_return std::unexpected(ble::LibraryError::other("stream taken"));
  auto rx = std::move(*m_stream);
  m_stream.reset();
  co_return ble::NotificationStream(std::move(rx), nullptr);
}

asio::awaitable<LibraryResult<void>> FakePeripheral::write(const ble::Characteristic& c,
                                                           Bytes value, ble::WriteType type) {
  std::size_t index = 0;
  {
    std::lock_guard lock(m_mutex);
    index = m_writes.size() + 1;
    if (write_error && (fail_write_at == 0 || fail_write_at == index)) {
      co_return std::unexpected(ble::LibraryError::other(*write_error));
    }
    m_writes.push_back({c.uuid, value, type});
  }
  if (on_write) on_write(*this, value);
  co_return LibraryResult<void>{};
}

asio::awaitable<LibraryResult<void>> FakePeripheral::disconnect() {
  {
    std::lock_guard lock(m_mutex);
    ++m_disconnects;
  }
  if (disconnect_error) co_return std::unexpected(ble::LibraryError::other(*disconnect_error));
  end_notifications();
  co_return LibraryResult<void>{};
}

FakeAdapter::FakeAdapter() = default;

void FakeAdapter::emit(ble::AdapterEvent event) {
  std::lock_guard lock(m_mutex);
  for (auto& feed : m_feeds) (void)feed.send(event);
}

void FakeAdapter::end_events() {
  std::lock_guard lock(m_mutex);
  m_feeds.clear();
}

int FakeAdapter::start_calls() const {
  std::lock_guard lock(m_mutex);
  return m_starts;
}

std::size_t FakeAdapter::listeners() const {
  std::lock_guard lock(m_mutex);
  return m_feeds.size();
}

int FakeAdapter::stop_calls() const {
  std::lock_guard lock(m_mutex);
  return m_stops;
}

asio::awaitable<LibraryResult<void>> FakeAdapter::start_scan() {
  {
    std::lock_guard lock(m_mutex);
    ++m_starts;
  }
  if (start_error) co_return std::unexpected(ble::LibraryError::other(*start_error));
  co_return LibraryResult<void>{};
}

asio::awaitable<LibraryResult<void>> FakeAdapter::stop_scan() {
  {
    std::lock_guard lock(m_mutex);
    ++m_stops;
  }
  if (stop_error) co_return std::unexpected(ble::LibraryError::other(*stop_error));
  co_return LibraryResult<void>{};
}

asio::awaitable<LibraryResult<std::vector<std::shared_ptr<ble::Peripheral>>>>
FakeAdapter::peripherals() {
  if (peripherals_error) co_return std::unexpected(ble::LibraryError::other(*peripherals_error));
  co_return std::vector<std::shared_ptr<ble::Peripheral>>(peripheral_list.begin(),
                                                          peripheral_list.end());
}

asio::awaitable<LibraryResult<ble::AdapterEventStream>> FakeAdapter::events() {
  if (events_error) co_return std::unexpected(ble::LibraryError::other(*events_error));
  auto [tx, rx] = UnboundedQueue<ble::AdapterEvent>::create();
  {
    std::lock_guard lock(m_mutex);
    m_feeds.push_back(std::move(tx));
  }
  if (on_listen) on_listen(*this);
  co_return ble::AdapterEventStream(std::move(rx), nullptr);
}

asio::awaitable<LibraryResult<std::vector<std::shared_ptr<ble::Adapter>>>> FakeCentral::adapters() {
  if (adapters_error) co_return std::unexpected(ble::LibraryError::other(*adapters_error));
  co_return std::vector<std::shared_ptr<ble::Adapter>>(adapter_list.begin(), adapter_list.end());
}

Bytes device_info_payload(std::uint8_t result, std::uint8_t major, std::uint8_t minor,
                          std::uint8_t patch, std::uint8_t hardware_variant) {
  Bytes p(16, 0);
  p[0] = result;
  p[3] = major;
  p[4] = minor;
  p[5] = patch;
  p[7] = hardware_variant;
  return p;
}

Bytes capabilities_payload(std::uint8_t result, std::uint32_t bits) {
  Bytes p(22, 0);
  p[0] = result;
  for (int i = 0; i < 4; ++i) p[2 + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
  return p;
}

Bytes power_status_payload(std::uint8_t result) {
  return Bytes{result, 2, 0x00, 0x03, 0x0F, 0x3C, 77, 1};
}

void play_light(FakePeripheral& peripheral, LightScript script) {
  auto parser = std::make_shared<protocol::FrameParser>();
  auto shared = std::make_shared<LightScript>(std::move(script));
  peripheral.on_subscribe = [shared](FakePeripheral& p) {
    for (const auto& frame : shared->before_ready)
      (void)p.notify(notify_characteristic().uuid, frame);
    if (shared->send_ready) p.notify_frame(protocol::cmd::kDeviceReady, 0, shared->ready_payload);
  };
  peripheral.on_write = [shared, parser](FakePeripheral& p, const Bytes& written) {
    parser->push(written);
    while (auto request = parser->next_frame()) {
      const auto cmd = request->cmd;
      if (auto extra = shared->before_answer.find(cmd); extra != shared->before_answer.end()) {
        for (const auto& frame : extra->second) (void)p.notify(notify_characteristic().uuid, frame);
      }
      if (std::find(shared->hang_up_on.begin(), shared->hang_up_on.end(), cmd) !=
          shared->hang_up_on.end()) {
        p.end_notifications();
        continue;
      }
      if (std::find(shared->silent.begin(), shared->silent.end(), cmd) != shared->silent.end())
        continue;
      const auto rejected = shared->reject.find(cmd);
      const std::uint8_t result = rejected == shared->reject.end() ? 0 : rejected->second;
      Bytes payload;
      if (auto given = shared->payloads.find(cmd); given != shared->payloads.end()) {
        payload = given->second;
      } else if (cmd == protocol::cmd::kGetDeviceInfo) {
        payload = device_info_payload(result, 1, 2, 3, 7);
      } else if (cmd == protocol::cmd::kGetCapabilities) {
        payload = capabilities_payload(result, shared->capabilities);
      } else if (cmd == protocol::cmd::kGetPowerStatus) {
        payload = power_status_payload(result);
      } else {
        payload = Bytes{result, 1, 0, 0};
      }
      p.notify_frame(protocol::response_cmd(cmd), request->seq, payload);
    }
  };
}

}  // namespace halvex_test
