#pragma once
// An in-memory BLE central for the link's tests: adapters and peripherals whose every library
// operation can be made to fail with a text, peripherals that record what was written to them, and
// a scripted light that answers the handshake the way a test sets it up.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "async/awaitable.hpp"
#include "ble/central.hpp"
#include "protocol/frame.hpp"
#include "support/test_runtime.hpp"

namespace halvex_test {

namespace asio = boost::asio;
using halvex_core::ble::LibraryResult;
using halvex_core::protocol::Bytes;

using Runtime = halvex_core::test_support::ThreadedRuntime;

// The light's write and notify characteristics as the library lists them: in lower case.
halvex_core::ble::Characteristic write_characteristic();
halvex_core::ble::Characteristic notify_characteristic();

struct WriteRecord {
  std::string uuid;
  Bytes bytes;
  halvex_core::ble::WriteType type;
};

class FakePeripheral final : public halvex_core::ble::Peripheral {
 public:
  explicit FakePeripheral(std::string id);

  // Script (set before use).
  std::optional<halvex_core::ble::PeripheralProperties> properties_value;
  std::optional<std::string> properties_error;
  std::optional<std::string> connect_error;
  std::optional<std::string> discover_error;
  std::optional<std::string> subscribe_error;
  std::optional<std::string> notifications_error;
  std::optional<std::string> disconnect_error;
  std::optional<std::string> write_error;
  std::size_t fail_write_at = 0;  // with write_error: the 1-based write that fails; 0 = every write
  std::vector<std::string> service_uuids{"3f6a1c2e-8b40-4d97-a25e-6c0b70786372"};
  std::vector<halvex_core::ble::Characteristic> characteristic_list{write_characteristic(),
                                                                    notify_characteristic()};
  // Called after a successful subscribe and after every successful write, to play the light.
  std::function<void(FakePeripheral&)> on_subscribe;
  std::function<void(FakePeripheral&, const Bytes&)> on_write;
  // Called when connect is awaited, before it completes: lets a test hold it.
  std::function<asio::awaitable<void>()> connect_gate;

  // The next `count` connects fail with `text` (safe while other threads connect).
  void fail_connects(int count, std::string text);

  // The light's side. False once nobody reads the notifications any more.
  bool notify(const std::string& uuid, Bytes bytes);
  void notify_frame(std::uint8_t cmd, std::uint16_t seq, const Bytes& payload);
  void end_notifications();

  // Records.
  std::vector<WriteRecord> writes() const;
  int connect_calls() const;
  int disconnect_calls() const;

  std::string id() const override { return m_id; }
  asio::awaitable<LibraryResult<std::optional<halvex_core::ble::PeripheralProperties>>> properties()
      override;
  asio::awaitable<LibraryResult<void>> connect() override;
  asio::awaitable<LibraryResult<void>> discover_services() override;
  std::vector<std::string> services() const override;
  std::vector<halvex_core::ble::Characteristic> characteristics() const override;
  asio::awaitable<LibraryResult<void>> subscribe(
      const halvex_core::ble::Characteristic& c) override;
  asio::awaitable<LibraryResult<halvex_core::ble::NotificationStream>> notifications() override;
  asio::awaitable<LibraryResult<void>> write(const halvex_core::ble::Characteristic& c, Bytes value,
                                             halvex_core::ble::WriteType type) override;
  asio::awaitable<LibraryResult<void>> disconnect() override;

 private:
  std::string m_id;
  mutable std::mutex m_mutex;
  std::optional<halvex_core::async::UnboundedQueue<halvex_core::ble::Notification>::Sender> m_feed;
  std::optional<halvex_core::async::UnboundedQueue<halvex_core::ble::Notification>::Receiver>
      m_stream;
  std::vector<WriteRecord> m_writes;
  int m_connects = 0;
  int m_disconnects = 0;
  int m_failing_connects = 0;
  std::string m_connect_failure;
};

class FakeAdapter final : public halvex_core::ble::Adapter {
 public:
  FakeAdapter();

  std::vector<std::shared_ptr<FakePeripheral>> peripheral_list;
  std::optional<std::string> start_error;
  std::optional<std::string> stop_error;
  std::optional<std::string> peripherals_error;
  std::optional<std::string> events_error;
  // Called once a listener has subscribed to the adapter's events.
  std::function<void(FakeAdapter&)> on_listen;

  void emit(halvex_core::ble::AdapterEvent event);
  void end_events();
  int start_calls() const;
  int stop_calls() const;
  std::size_t listeners() const;

  asio::awaitable<LibraryResult<void>> start_scan() override;
  asio::awaitable<LibraryResult<void>> stop_scan() override;
  asio::awaitable<LibraryResult<std::vector<std::shared_ptr<halvex_core::ble::Peripheral>>>>
  peripherals() override;
  asio::awaitable<LibraryResult<halvex_core::ble::AdapterEventStream>> events() override;

 private:
  mutable std::mutex m_mutex;
  std::vector<halvex_core::async::UnboundedQueue<halvex_core::ble::AdapterEvent>::Sender> m_feeds;
  int m_starts = 0;
  int m_stops = 0;
};

class FakeCentral final : public halvex_core::ble::Central {
 public:
  std::vector<std::shared_ptr<FakeAdapter>> adapter_list;
  std::optional<std::string> adapters_error;

  asio::awaitable<LibraryResult<std::vector<std::shared_ptr<halvex_core::ble::Adapter>>>> adapters()
      override;
};

// How the scripted light answers.
struct LightScript {
  bool send_ready = true;
  Bytes ready_payload{0x04, 1, 2, 3, 4, 5};
  std::vector<Bytes> before_ready{};  // frames notified before DEVICE_READY
  std::uint32_t capabilities = 0x10;
  std::map<std::uint8_t, std::uint8_t> reject{};  // request command -> result byte
  std::vector<std::uint8_t> silent{};             // request commands never answered
  std::map<std::uint8_t, Bytes> payloads{};       // request command -> response payload as given
  std::vector<std::uint8_t> hang_up_on{};         // request commands that end the notifications
  std::map<std::uint8_t, std::vector<Bytes>> before_answer{};  // frames notified before the answer
};

// Makes the peripheral answer like a light following the script: DEVICE_READY on subscribe, and a
// response to each request frame written.
void play_light(FakePeripheral& peripheral, LightScript script);

// Payloads of the light's responses.
Bytes device_info_payload(std::uint8_t result, std::uint8_t major, std::uint8_t minor,
                          std::uint8_t patch, std::uint8_t hardware_variant);
Bytes capabilities_payload(std::uint8_t result, std::uint32_t bits);
Bytes power_status_payload(std::uint8_t result);

}  // namespace halvex_test
