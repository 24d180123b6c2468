#include "ble/bluez_central.hpp"

#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "async/oneshot.hpp"
#include "ble/log.hpp"
#include "logging/logging.hpp"

namespace halvex_core::ble::bluez {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kAdapter1 = "org.bluez.Adapter1";
constexpr const char* kDevice1 = "org.bluez.Device1";
constexpr const char* kGattService1 = "org.bluez.GattService1";
constexpr const char* kGattCharacteristic1 = "org.bluez.GattCharacteristic1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr std::string_view kBluezPathPrefix = "/org/bluez/";

// BlueZ bounds a connection attempt itself; the caller bounds the whole connect more tightly.
constexpr std::chrono::seconds kConnectTimeout{30};
// A write with response is acknowledged in milliseconds; a stuck one must not hold the link's
// single writer for D-Bus's default of 25 s per piece.
constexpr std::chrono::seconds kWriteTimeout{5};
constexpr std::chrono::seconds kCallTimeout{10};

std::string error_text(const sdbus::Error& e) {
  return e.getName() + ": " + e.getMessage();
}

LibraryError service_error(const sdbus::Error& e) {
  return LibraryError::service(error_text(e));
}

std::string id_of(const std::string& path) {
  return path.starts_with(kBluezPathPrefix) ? path.substr(kBluezPathPrefix.size()) : path;
}

template <typename T>
std::optional<T> property(const std::map<std::string, sdbus::Variant>& props,
                          const std::string& key) {
  auto it = props.find(key);
  if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  return it->second.get<T>();
}

// What the link needs of one object in BlueZ's tree, read on the dispatch thread so that no
// D-Bus value crosses threads.
struct BluezObject {
  std::string path;
  bool adapter = false;
  bool device = false;
  bool service = false;
  bool characteristic = false;
  std::string uuid;
  std::string service_path;
  std::vector<std::string> flags;
};

using ManagedObjects =
    std::map<sdbus::ObjectPath, std::map<std::string, std::map<std::string, sdbus::Variant>>>;

std::vector<BluezObject> read_objects(sdbus::MethodReply& reply) {
  ManagedObjects objects;
  reply >> objects;
  std::vector<BluezObject> out;
  for (const auto& [path, interfaces] : objects) {
    BluezObject o;
    o.path = path;
    for (const auto& [name, props] : interfaces) {
      if (name == kAdapter1) {
        o.adapter = true;
      } else if (name == kDevice1) {
        o.device = true;
      } else if (name == kGattService1) {
        o.service = true;
        o.uuid = property<std::string>(props, "UUID").value_or("");
      } else if (name == kGattCharacteristic1) {
        o.characteristic = true;
        o.uuid = property<std::string>(props, "UUID").value_or("");
        o.service_path =
            property<sdbus::ObjectPath>(props, "Service").value_or(sdbus::ObjectPath{});
        o.flags =
            property<std::vector<std::string>>(props, "Flags").value_or(std::vector<std::string>{});
      }
    }
    out.push_back(std::move(o));
  }
  return out;
}

// The sending side of one stream. Match handlers push into it from the dispatch thread; it ends
// when the library decides the stream is over, or when the session's connection is lost.
struct FeedEnd {
  virtual ~FeedEnd() = default;
  virtual void end() = 0;
};

template <typename T>
struct Feed final : FeedEnd {
  explicit Feed(typename async::UnboundedQueue<T>::Sender s) : sender(std::move(s)) {}

  void push(T item) {
    std::lock_guard lock(mutex);
    if (sender && !sender->send(std::move(item))) sender.reset();
  }
  void end() override {
    std::lock_guard lock(mutex);
    sender.reset();
  }

  std::mutex mutex;
  std::optional<typename async::UnboundedQueue<T>::Sender> sender;
};

class Session;

// What a stream keeps alive: the session (its connection) and the match rules feeding it. The
// rules are declared after the session so they are removed before the session can go.
struct Subscription {
  std::shared_ptr<Session> session;
  std::vector<sdbus::Slot> matches;
};

// A D-Bus call in flight, awaited on the async runtime. Cancelling the awaiting task abandons the
// call.
template <typename R>
class PendingCall {
 public:
  static PendingCall failed(LibraryError error) {
    PendingCall call;
    call.m_error = std::move(error);
    return call;
  }

  [[nodiscard]] asio::awaitable<LibraryResult<R>> wait() {
    if (m_error) co_return std::unexpected(*m_error);
    std::optional<LibraryResult<R>> reply;
    try {
      reply = co_await m_reply.receive();
    } catch (...) {
      m_pending.cancel();
      throw;
    }
    // No reply at all: the call was dropped because the connection went.
    if (!reply) co_return std::unexpected(LibraryError::connection_lost());
    co_return std::move(*reply);
  }

 private:
  friend class Session;
  PendingCall() = default;
  explicit PendingCall(typename async::Oneshot<LibraryResult<R>>::Receiver reply)
      : m_reply(std::move(reply)) {}

  typename async::Oneshot<LibraryResult<R>>::Receiver m_reply;
  sdbus::PendingAsyncCall m_pending;
  std::optional<LibraryError> m_error;
};

// One bus connection with its own dispatch thread. The thread is ours rather than sdbus-c++'s so
// that a lost bus ends the session's streams and calls instead of ending the process.
class Session : public std::enable_shared_from_this<Session> {
 public:
  [[nodiscard]] static LibraryResult<std::shared_ptr<Session>> open() {
    try {
      auto session = std::shared_ptr<Session>(new Session(sdbus::createSystemBusConnection()));
      session->m_thread = std::thread([s = session.get()] { s->run(); });
      return session;
    } catch (const sdbus::Error& e) {
      return std::unexpected(service_error(e));
    } catch (const std::system_error& e) {
      return std::unexpected(LibraryError::other(e.what()));
    }
  }

  ~Session() {
    m_stopping = true;
    wake();
    // Nothing the dispatch thread runs owns the session, so this never runs on that thread; if
    // it ever did, joining would deadlock.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else if (m_thread.joinable()) {
      m_thread.join();
    }
    {
      std::lock_guard lock(m_mutex);
      m_proxies.clear();
    }
    ::close(m_wake_fd);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts a call to a BlueZ method without blocking the caller's thread; `read` turns the reply
  // into plain values on the dispatch thread.
  template <typename R>
  PendingCall<R> start(const std::string& path, const char* interface, const char* method,
                       const std::function<void(sdbus::MethodCall&)>& arguments,
                       std::function<R(sdbus::MethodReply&)> read,
                       std::chrono::microseconds timeout = kCallTimeout) {
    auto [reply_tx, reply_rx] = async::Oneshot<LibraryResult<R>>::create();
    auto tx =
        std::make_shared<typename async::Oneshot<LibraryResult<R>>::Sender>(std::move(reply_tx));
    PendingCall<R> call(std::move(reply_rx));
    {
      std::lock_guard lock(m_mutex);
      if (m_dead) return PendingCall<R>::failed(LibraryError::connection_lost());
      try {
        auto& proxy = proxy_for(path);
        auto message = proxy.createMethodCall(interface, method);
        if (arguments) arguments(message);
        call.m_pending = proxy.callMethod(
            message,
            [tx, read = std::move(read)](sdbus::MethodReply& reply, const sdbus::Error* error) {
              if (error) {
                (void)tx->send(std::unexpected(service_error(*error)));
                return;
              }
              try {
                (void)tx->send(read(reply));
              } catch (const sdbus::Error& e) {
                (void)tx->send(std::unexpected(service_error(e)));
              }
            },
            static_cast<std::uint64_t>(timeout.count()));
      } catch (const sdbus::Error& e) {
        return PendingCall<R>::failed(service_error(e));
      }
    }
    wake();
    return call;
  }

  // Registers match rules whose handlers run on the dispatch thread, and ties `feed` to the
  // session so it ends if the connection is lost.
  [[nodiscard]] LibraryResult<std::shared_ptr<Subscription>> subscribe(
      const std::vector<std::pair<std::string, sdbus::message_handler>>& rules,
      const std::shared_ptr<FeedEnd>& feed) {
    auto sub = std::make_shared<Subscription>();
    sub->session = shared_from_this();
    {
      std::lock_guard lock(m_mutex);
      if (m_dead) return std::unexpected(LibraryError::connection_lost());
      try {
        for (const auto& [rule, handler] : rules) {
          sub->matches.push_back(m_connection->addMatch(rule, [handler](sdbus::Message& message) {
            // A malformed signal must not reach the dispatch loop, which would end the session.
            try {
              handler(message);
            } catch (const std::exception&) {
            }
          }));
        }
      } catch (const sdbus::Error& e) {
        return std::unexpected(service_error(e));
      }
      std::erase_if(m_feeds, [](const std::weak_ptr<FeedEnd>& f) { return f.expired(); });
      m_feeds.push_back(feed);
    }
    // Adding a match waits for the bus's answer; anything that arrived meanwhile is queued.
    wake();
    return sub;
  }

 private:
  explicit Session(std::unique_ptr<sdbus::IConnection> connection)
      : m_connection(std::move(connection)), m_wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (m_wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }

  sdbus::IProxy& proxy_for(const std::string& path) {
    auto& slot = m_proxies[path];
    if (!slot) slot = sdbus::createProxy(*m_connection, kBluez, path);
    return *slot;
  }

  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_wake_fd, &one, sizeof one);
  }

  void run() {
    try {
      while (!m_stopping) {
        while (!m_stopping && m_connection->processPendingRequest()) {
        }
        const auto data = m_connection->getEventLoopPollData();
        pollfd fds[2] = {{data.fd, data.events, 0}, {m_wake_fd, POLLIN, 0}};
        const int r = ::poll(fds, 2, data.getPollTimeout());
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
          std::uint64_t count = 0;
          (void)!::read(m_wake_fd, &count, sizeof count);
        }
      }
    } catch (const sdbus::Error& e) {
      log.warn("BlueZ 的 D-Bus 连接已断开", {logging::field("error", error_text(e))});
    }
    if (m_stopping) return;
    // The connection is gone: fail the calls still waiting and end every stream.
    std::vector<std::shared_ptr<FeedEnd>> feeds;
    {
      std::lock_guard lock(m_mutex);
      m_dead = true;
      m_proxies.clear();
      for (auto& f : m_feeds) {
        if (auto live = f.lock()) feeds.push_back(std::move(live));
      }
      m_feeds.clear();
    }
    for (auto& f : feeds) f->end();
  }

  std::unique_ptr<sdbus::IConnection> m_connection;
  int m_wake_fd = -1;
  std::mutex m_mutex;
  bool m_dead = false;
  std::map<std::string, std::unique_ptr<sdbus::IProxy>> m_proxies;
  std::vector<std::weak_ptr<FeedEnd>> m_feeds;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

std::string signal_rule(const char* interface, const char* member, const std::string& extra) {
  return std::string("type='signal',sender='") + kBluez + "',interface='" + interface +
         "',member='" + member + "'," + extra;
}

bool acknowledged(sdbus::MethodReply&) {
  return true;
}

[[nodiscard]] LibraryResult<void> without_value(const LibraryResult<bool>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// A change of a device's Connected or ServicesResolved property.
struct DeviceChange {
  std::optional<bool> connected;
  std::optional<bool> services_resolved;
};

class BluezPeripheral final : public Peripheral {
 public:
  BluezPeripheral(std::shared_ptr<Session> session, std::string path)
      : m_session(std::move(session)), m_path(std::move(path)) {}

  std::string id() const override { return id_of(m_path); }

  asio::awaitable<LibraryResult<std::optional<PeripheralProperties>>> properties() override {
    auto call = m_session->start<std::optional<PeripheralProperties>>(
        m_path, kProperties, "GetAll", [](sdbus::MethodCall& m) { m << std::string(kDevice1); },
        [](sdbus::MethodReply& reply) {
          std::map<std::string, sdbus::Variant> props;
          reply >> props;
          return std::optional<PeripheralProperties>(
              PeripheralProperties{.local_name = property<std::string>(props, "Name"),
                                   .rssi = property<std::int16_t>(props, "RSSI")});
        });
    co_return co_await call.wait();
  }

  asio::awaitable<LibraryResult<void>> connect() override {
    auto call =
        m_session->start<bool>(m_path, kDevice1, "Connect", nullptr, acknowledged, kConnectTimeout);
    auto outcome = co_await call.wait();
    co_return without_value(outcome);
  }

  asio::awaitable<LibraryResult<void>> discover_services() override {
    // Watch the device before reading ServicesResolved, so a change in between is not missed.
    auto [tx, rx] = async::UnboundedQueue<DeviceChange>::create();
    auto feed = std::make_shared<Feed<DeviceChange>>(std::move(tx));
    const auto rule = signal_rule(kProperties, "PropertiesChanged",
                                  "path='" + m_path + "',arg0='" + kDevice1 + "'");
    sdbus::message_handler on_change = [feed](sdbus::Message& m) {
      std::string interface;
      std::map<std::string, sdbus::Variant> changed;
      m >> interface >> changed;
      feed->push(DeviceChange{property<bool>(changed, "Connected"),
                              property<bool>(changed, "ServicesResolved")});
    };
    auto sub = m_session->subscribe({{rule, on_change}}, feed);
    if (!sub) co_return std::unexpected(sub.error());

    auto call = m_session->start<bool>(
        m_path, kProperties, "Get",
        [](sdbus::MethodCall& m) { m << std::string(kDevice1) << std::string("ServicesResolved"); },
        [](sdbus::MethodReply& reply) {
          sdbus::Variant v;
          reply >> v;
          return v.containsValueOfType<bool>() && v.get<bool>();
        });
    auto resolved = co_await call.wait();
    if (!resolved) co_return std::unexpected(resolved.error());
    while (!*resolved) {
      auto change = co_await rx.receive();
      if (!change) co_return std::unexpected(LibraryError::connection_lost());
      if (change->connected == false) {
        co_return std::unexpected(
            LibraryError::other("device disconnected before its services were resolved"));
      }
      *resolved = change->services_resolved.value_or(false);
    }
    sub->reset();

    auto listing = m_session->start<std::vector<BluezObject>>(
        "/", kObjectManager, "GetManagedObjects", nullptr, read_objects);
    auto objects = co_await listing.wait();
    if (!objects) co_return std::unexpected(objects.error());
    const std::string below = m_path + "/";
    std::map<std::string, std::string> service_uuids;
    std::vector<std::string> services;
    for (const auto& o : *objects) {
      if (o.service && o.path.starts_with(below)) {
        service_uuids[o.path] = o.uuid;
        services.push_back(o.uuid);
      }
    }
    std::vector<Characteristic> characteristics;
    for (const auto& o : *objects) {
      if (!o.characteristic || !o.path.starts_with(below)) continue;
      auto it = service_uuids.find(o.service_path);
      characteristics.push_back(
          Characteristic{.uuid = o.uuid,
                         .service_uuid = it == service_uuids.end() ? "" : it->second,
                         .flags = o.flags,
                         .handle = o.path});
    }
    std::lock_guard lock(m_mutex);
    m_services = std::move(services);
    m_characteristics = std::move(characteristics);
    co_return LibraryResult<void>{};
  }

  std::vector<std::string> services() const override {
    std::lock_guard lock(m_mutex);
    return m_services;
  }

  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lock(m_mutex);
    return m_characteristics;
  }

  asio::awaitable<LibraryResult<void>> subscribe(const Characteristic& characteristic) override {
    // The notification stream is listening before notifications are switched on, so a light that
    // speaks at once (DEVICE_READY) is heard.
    {
      std::lock_guard lock(m_mutex);
      if (!m_pending_stream) {
        auto stream = open_notifications();
        if (!stream) co_return std::unexpected(stream.error());
        m_pending_stream = std::move(*stream);
      }
    }
    auto call = m_session->start<bool>(characteristic.handle, kGattCharacteristic1, "StartNotify",
                                       nullptr, acknowledged);
    auto outcome = co_await call.wait();
    co_return without_value(outcome);
  }

  asio::awaitable<LibraryResult<NotificationStream>> notifications() override {
    std::lock_guard lock(m_mutex);
    if (m_pending_stream) {
      auto stream = std::move(*m_pending_stream);
      m_pending_stream.reset();
      co_return stream;
    }
    co_return open_notifications();
  }

  asio::awaitable<LibraryResult<void>> write(const Characteristic& characteristic,
                                             protocol::Bytes value, WriteType type) override {
    const std::string kind = type == WriteType::WithResponse ? "request" : "command";
    auto arguments = [&value, &kind](sdbus::MethodCall& m) {
      m << value << std::map<std::string, sdbus::Variant>{{"type", sdbus::Variant(kind)}};
    };
    auto call = m_session->start<bool>(characteristic.handle, kGattCharacteristic1, "WriteValue",
                                       arguments, acknowledged, kWriteTimeout);
    auto outcome = co_await call.wait();
    co_return without_value(outcome);
  }

  asio::awaitable<LibraryResult<void>> disconnect() override {
    auto call = m_session->start<bool>(m_path, kDevice1, "Disconnect", nullptr, acknowledged);
    auto outcome = co_await call.wait();
    co_return without_value(outcome);
  }

 private:
  // Under m_mutex.
  [[nodiscard]] LibraryResult<NotificationStream> open_notifications() {
    auto [tx, rx] = async::UnboundedQueue<Notification>::create();
    auto feed = std::make_shared<Feed<Notification>>(std::move(tx));
    std::map<std::string, std::string> uuids;
    for (const auto& c : m_characteristics) uuids[c.handle] = c.uuid;
    const std::string device = m_path;

    sdbus::message_handler on_properties = [feed, uuids, device](sdbus::Message& m) {
      std::string interface;
      std::map<std::string, sdbus::Variant> changed;
      m >> interface >> changed;
      if (interface == kGattCharacteristic1) {
        if (auto value = property<std::vector<std::uint8_t>>(changed, "Value")) {
          auto it = uuids.find(m.getPath());
          feed->push(
              Notification{it == uuids.end() ? std::string() : it->second, std::move(*value)});
        }
      } else if (interface == kDevice1 && m.getPath() == device &&
                 property<bool>(changed, "Connected") == false) {
        feed->end();
      }
    };
    sdbus::message_handler on_removed = [feed, device](sdbus::Message& m) {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      m >> path >> interfaces;
      if (path == device &&
          std::find(interfaces.begin(), interfaces.end(), kDevice1) != interfaces.end()) {
        feed->end();
      }
    };
    auto sub = m_session->subscribe(
        {{signal_rule(kProperties, "PropertiesChanged", "path_namespace='" + m_path + "'"),
          on_properties},
         {signal_rule(kObjectManager, "InterfacesRemoved", "arg0path='" + m_path + "'"),
          on_removed}},
        feed);
    if (!sub) return std::unexpected(sub.error());
    return NotificationStream(std::move(rx), std::move(*sub));
  }

  std::shared_ptr<Session> m_session;
  std::string m_path;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_services;
  std::vector<Characteristic> m_characteristics;
  std::optional<NotificationStream> m_pending_stream;
};

class BluezAdapter final : public Adapter {
 public:
  BluezAdapter(std::shared_ptr<Session> session, std::string path)
      : m_session(std::move(session)), m_path(std::move(path)) {}

  asio::awaitable<LibraryResult<void>> start_scan() override {
    auto filter = m_session->start<bool>(
        m_path, kAdapter1, "SetDiscoveryFilter",
        [](sdbus::MethodCall& m) { m << std::map<std::string, sdbus::Variant>{}; }, acknowledged);
    auto filtered = co_await filter.wait();
    if (!filtered) co_return std::unexpected(filtered.error());
    auto start = m_session->start<bool>(m_path, kAdapter1, "StartDiscovery", nullptr, acknowledged);
    auto outcome = co_await start.wait();
    co_return without_value(outcome);
  }

  asio::awaitable<LibraryResult<void>> stop_scan() override {
    auto call = m_session->start<bool>(m_path, kAdapter1, "StopDiscovery", nullptr, acknowledged);
    auto outcome = co_await call.wait();
    co_return without_value(outcome);
  }

  asio::awaitable<LibraryResult<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
    auto call = m_session->start<std::vector<BluezObject>>("/", kObjectManager, "GetManagedObjects",
                                                           nullptr, read_objects);
    auto objects = co_await call.wait();
    if (!objects) co_return std::unexpected(objects.error());
    const std::string below = m_path + "/";
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& o : *objects) {
      if (o.device && o.path.starts_with(below)) {
        out.push_back(std::make_shared<BluezPeripheral>(m_session, o.path));
      }
    }
    co_return out;
  }

  asio::awaitable<LibraryResult<AdapterEventStream>> events() override {
    auto [tx, rx] = async::UnboundedQueue<AdapterEvent>::create();
    auto feed = std::make_shared<Feed<AdapterEvent>>(std::move(tx));
    sdbus::message_handler on_properties = [feed](sdbus::Message& m) {
      std::string interface;
      std::map<std::string, sdbus::Variant> changed;
      m >> interface >> changed;
      if (auto connected = property<bool>(changed, "Connected")) {
        feed->push(AdapterEvent{*connected ? AdapterEvent::Kind::DeviceConnected
                                           : AdapterEvent::Kind::DeviceDisconnected,
                                id_of(m.getPath())});
      }
    };
    sdbus::message_handler on_removed = [feed](sdbus::Message& m) {
      sdbus::ObjectPath path;
      std::vector<std::string> interfaces;
      m >> path >> interfaces;
      if (std::find(interfaces.begin(), interfaces.end(), kDevice1) != interfaces.end()) {
        feed->push(AdapterEvent{AdapterEvent::Kind::DeviceDisconnected, id_of(path)});
      }
    };
    auto sub = m_session->subscribe(
        {{signal_rule(kProperties, "PropertiesChanged",
                      "path_namespace='" + m_path + "',arg0='" + kDevice1 + "'"),
          on_properties},
         {signal_rule(kObjectManager, "InterfacesRemoved", "arg0path='" + m_path + "/'"),
          on_removed}},
        feed);
    if (!sub) co_return std::unexpected(sub.error());
    co_return AdapterEventStream(std::move(rx), std::move(*sub));
  }

 private:
  std::shared_ptr<Session> m_session;
  std::string m_path;
};

class BluezCentral final : public Central {
 public:
  explicit BluezCentral(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

  asio::awaitable<LibraryResult<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
    auto call = m_session->start<std::vector<BluezObject>>("/", kObjectManager, "GetManagedObjects",
                                                           nullptr, read_objects);
    auto objects = co_await call.wait();
    if (!objects) co_return std::unexpected(objects.error());
    std::vector<std::shared_ptr<Adapter>> out;
    for (const auto& o : *objects) {
      if (o.adapter) out.push_back(std::make_shared<BluezAdapter>(m_session, o.path));
    }
    co_return out;
  }

 private:
  std::shared_ptr<Session> m_session;
};

}  // namespace

asio::awaitable<LibraryResult<std::shared_ptr<Central>>> open_central() {
  auto session = Session::open();
  if (!session) co_return std::unexpected(session.error());
  co_return std::make_shared<BluezCentral>(std::move(*session));
}

}  // namespace halvex_core::ble::bluez
