#pragma once
// What the BLE link needs of a Bluetooth LE central library: sessions, adapters, scanning,
// peripherals with their properties, connect and disconnect, service discovery, characteristic
// writes and notifications, and the adapter's events. The link is written against these
// interfaces only; BlueZ over D-Bus serves them in the application (bluez_central.hpp) and
// in-memory fakes serve them in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/awaitable.hpp"
#include "async/unbounded_queue.hpp"
#include "base/result.hpp"
#include "protocol/frame.hpp"

namespace halvex_core::ble {

namespace asio = boost::asio;

// A failure of the central library. The BLE errors carry its text to the user.
struct LibraryError {
  enum class Kind {
    Service,         // the Bluetooth service or its bus reported an error; detail: name and message
    ConnectionLost,  // the connection to the Bluetooth service is gone
    Other,           // detail: the library's description
  };

  Kind kind = Kind::Other;
  std::string detail;

  static LibraryError service(std::string detail) { return {Kind::Service, std::move(detail)}; }
  static LibraryError connection_lost() { return {Kind::ConnectionLost, {}}; }
  static LibraryError other(std::string detail) { return {Kind::Other, std::move(detail)}; }

  // The detail; "the D-Bus connection to BlueZ was lost" for ConnectionLost.
  std::string display() const {
    return kind == Kind::ConnectionLost ? "the D-Bus connection to BlueZ was lost" : detail;
  }

  friend bool operator==(const LibraryError&, const LibraryError&) = default;
};

// A library result: the value, or the library's error.
template <typename T>
using LibraryResult = Result<T, LibraryError>;

// What a peripheral advertises about itself.
struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
};

struct Characteristic {
  std::string uuid;  // canonical hyphenated form, in the library's letter case
  std::string service_uuid;
  std::vector<std::string> flags;
  std::string handle;  // the library's own reference (BlueZ: the object path)

  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

// One notification: which characteristic sent it and the value bytes.
struct Notification {
  std::string uuid;
  protocol::Bytes value;
};

struct AdapterEvent {
  enum class Kind { DeviceConnected, DeviceDisconnected };
  Kind kind = Kind::DeviceDisconnected;
  std::string peripheral_id;
};

enum class WriteType { WithResponse, WithoutResponse };

// A stream of items that ends when the library closes it. The stream keeps whatever the library
// needs to feed it (its bus connection, its subscriptions) alive for as long as it exists.
template <typename T>
class Stream {
 public:
  using Queue = async::UnboundedQueue<T>;

  Stream() = default;
  Stream(typename Queue::Receiver receiver, std::shared_ptr<void> keep_alive)
      : m_keep_alive(std::move(keep_alive)), m_receiver(std::move(receiver)) {}

  // The next item; nothing once the stream has ended.
  asio::awaitable<std::optional<T>> next() { return m_receiver.receive(); }

 private:
  // Declared first so it is destroyed last: the feeding side goes only after the receiver.
  std::shared_ptr<void> m_keep_alive;
  typename Queue::Receiver m_receiver;
};

using NotificationStream = Stream<Notification>;
using AdapterEventStream = Stream<AdapterEvent>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // The identifier's text form; with BlueZ the object path after "/org/bluez/", such as
  // "hci0/dev_AA_BB_CC_DD_EE_FF".
  virtual std::string id() const = 0;
  // Nothing when the peripheral reports no properties.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<std::optional<PeripheralProperties>>>
  properties() = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> connect() = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> discover_services() = 0;
  // The discovered services' UUIDs and characteristics, in the library's order.
  virtual std::vector<std::string> services() const = 0;
  virtual std::vector<Characteristic> characteristics() const = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> subscribe(
      const Characteristic& characteristic) = 0;
  // The notifications of every subscribed characteristic of this peripheral. Nothing sent after
  // `subscribe` completed is lost, even when the stream is obtained afterwards.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<NotificationStream>> notifications() = 0;
  // Completes when the peripheral acknowledged a write with response.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> write(
      const Characteristic& characteristic, protocol::Bytes value, WriteType type) = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> disconnect() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // Starts scanning with an empty filter.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> start_scan() = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<void>> stop_scan() = 0;
  // Every peripheral the adapter knows, in the library's order.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<std::vector<std::shared_ptr<Peripheral>>>>
  peripherals() = 0;
  [[nodiscard]] virtual asio::awaitable<LibraryResult<AdapterEventStream>> events() = 0;
};

// One session with the Bluetooth service.
class Central {
 public:
  virtual ~Central() = default;

  // The adapters in the library's order.
  [[nodiscard]] virtual asio::awaitable<LibraryResult<std::vector<std::shared_ptr<Adapter>>>>
  adapters() = 0;
};

// Opens a new session with the Bluetooth service.
using CentralOpener = std::function<asio::awaitable<LibraryResult<std::shared_ptr<Central>>>()>;

}  // namespace halvex_core::ble
