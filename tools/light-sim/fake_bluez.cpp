#include "fake_bluez.hpp"

#include <algorithm>
#include <cctype>

namespace halvex_sim {

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kCharacteristic = "org.bluez.GattCharacteristic1";
constexpr const char* kServiceUuid = "3f6a1c2e-8b40-4d97-a25e-6c0b70786372";

// "aa:bb:cc:dd:ee:ff" -> "AA:BB:CC:DD:EE:FF"; anything else is refused.
std::string canonical_address(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  if (digits.size() != 12 || text.size() != 17) {
    throw sdbus::Error("halvex.LightSim.Error.InvalidAddress", "malformed address: " + text);
  }
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 2 == 0) out.push_back(':');
    out.push_back(digits[i]);
  }
  return out;
}

std::string device_path(const std::string& address) {
  std::string path = std::string(kAdapterPath) + "/dev_" + address;
  std::replace(path.begin(), path.end(), ':', '_');
  return path;
}

}  // namespace

struct FakeBluez::Device {
  std::string address;
  std::string path;
  Light light;
  DeviceStats stats;
  bool services_resolved = false;
  // Raised on every connect and disconnect, so notifications scheduled for an earlier link are
  // not sent on a later one.
  std::uint64_t link = 0;
  Bytes value;
  std::unique_ptr<sdbus::IObject> object;
  std::unique_ptr<sdbus::IObject> service;
  std::unique_ptr<sdbus::IObject> write_char;
  std::unique_ptr<sdbus::IObject> notify_char;

  Device(std::string a, LightSettings settings)
      : address(std::move(a)), path(device_path(address)), light(std::move(settings)) {}
};

FakeBluez::FakeBluez(sdbus::IConnection& connection, EventLoop& loop, bool with_adapter)
    : m_connection(connection), m_loop(loop), m_with_adapter(with_adapter) {
  m_connection.addObjectManager("/", sdbus::floating_slot);
  if (m_with_adapter) export_adapter();
}

FakeBluez::~FakeBluez() = default;

void FakeBluez::export_adapter() {
  m_adapter = sdbus::createObject(m_connection, kAdapterPath);
  m_adapter->registerMethod("SetDiscoveryFilter")
      .onInterface(kAdapter)
      .implementedAs([](const std::map<std::string, sdbus::Variant>&) {});
  m_adapter->registerMethod("StartDiscovery").onInterface(kAdapter).implementedAs([this] {
    m_discovering = true;
    m_adapter->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
  });
  m_adapter->registerMethod("StopDiscovery").onInterface(kAdapter).implementedAs([this] {
    if (!m_discovering) throw sdbus::Error("org.bluez.Error.Failed", "No discovery started");
    m_discovering = false;
    m_adapter->emitPropertiesChangedSignal(kAdapter, {"Discovering"});
  });
  m_adapter->registerProperty("Address").onInterface(kAdapter).withGetter(
      [] { return std::string("00:1A:7D:DA:71:13"); });
  m_adapter->registerProperty("Name").onInterface(kAdapter).withGetter(
      [] { return std::string("halvex-light-sim"); });
  m_adapter->registerProperty("Powered").onInterface(kAdapter).withGetter([] { return true; });
  m_adapter->registerProperty("Discovering").onInterface(kAdapter).withGetter([this] {
    return m_discovering;
  });
  m_adapter->finishRegistration();
}

void FakeBluez::add_light(const std::string& address, LightSettings settings) {
  if (!m_with_adapter) throw sdbus::Error("halvex.LightSim.Error.NoAdapter", "no adapter");
  auto canonical = canonical_address(address);
  if (m_devices.contains(canonical)) {
    throw sdbus::Error("halvex.LightSim.Error.Exists", "light exists: " + canonical);
  }
  auto dev = std::make_unique<Device>(canonical, std::move(settings));
  export_device(*dev);
  m_devices.emplace(canonical, std::move(dev));
}

FakeBluez::Device& FakeBluez::device(const std::string& address) {
  auto it = m_devices.find(canonical_address(address));
  if (it == m_devices.end()) {
    throw sdbus::Error("halvex.LightSim.Error.UnknownLight", "no light " + address);
  }
  return *it->second;
}

Light& FakeBluez::light(const std::string& address) {
  return device(address).light;
}

DeviceStats FakeBluez::stats(const std::string& address) {
  return device(address).stats;
}

void FakeBluez::export_device(Device& dev) {
  dev.object = sdbus::createObject(m_connection, dev.path);
  auto& o = *dev.object;
  Device* d = &dev;
  o.registerMethod("Connect").onInterface(kDevice).implementedAs([this, d] {
    if (!d->light.settings().in_range) {
      throw sdbus::Error("org.bluez.Error.Failed", "le-connection-abort-by-local");
    }
    connect(*d);
  });
  o.registerMethod("Disconnect").onInterface(kDevice).implementedAs([this, d] {
    ++d->stats.disconnect_calls;
    if (!d->light.settings().disconnect_error.empty()) {
      throw sdbus::Error("org.bluez.Error.Failed", d->light.settings().disconnect_error);
    }
    disconnect(*d);
  });
  o.registerProperty("Address").onInterface(kDevice).withGetter([d] { return d->address; });
  o.registerProperty("AddressType").onInterface(kDevice).withGetter([] {
    return std::string("public");
  });
  // A nameless light has no Name property at all, as BlueZ shows it.
  if (dev.light.settings().name) {
    o.registerProperty("Name").onInterface(kDevice).withGetter(
        [d] { return d->light.settings().name.value_or(""); });
  }
  o.registerProperty("Alias").onInterface(kDevice).withGetter(
      [d] { return d->light.settings().name.value_or(d->address); });
  if (dev.light.settings().rssi) {
    o.registerProperty("RSSI").onInterface(kDevice).withGetter(
        [d] { return d->light.settings().rssi.value_or(0); });
  }
  o.registerProperty("Connected").onInterface(kDevice).withGetter([d] {
    return d->stats.connected;
  });
  o.registerProperty("ServicesResolved").onInterface(kDevice).withGetter([d] {
    return d->services_resolved;
  });
  o.registerProperty("Adapter").onInterface(kDevice).withGetter(
      [] { return sdbus::ObjectPath(kAdapterPath); });
  o.finishRegistration();
  o.emitInterfacesAddedSignal();
}

void FakeBluez::export_gatt(Device& dev) {
  Device* d = &dev;
  const std::string service_path = dev.path + "/service000a";
  dev.service = sdbus::createObject(m_connection, service_path);
  dev.service->registerProperty("UUID").onInterface(kService).withGetter(
      [] { return std::string(kServiceUuid); });
  dev.service->registerProperty("Primary").onInterface(kService).withGetter([] { return true; });
  dev.service->registerProperty("Device").onInterface(kService).withGetter(
      [d] { return sdbus::ObjectPath(d->path); });
  dev.service->finishRegistration();

  auto characteristic = [&](const std::string& path, const char* uuid,
                            std::vector<std::string> flags) {
    auto c = sdbus::createObject(m_connection, path);
    c->registerProperty("UUID").onInterface(kCharacteristic).withGetter([uuid] {
      return std::string(uuid);
    });
    c->registerProperty("Service").onInterface(kCharacteristic).withGetter([service_path] {
      return sdbus::ObjectPath(service_path);
    });
    c->registerProperty("Flags").onInterface(kCharacteristic).withGetter([flags] { return flags; });
    return c;
  };

  dev.write_char =
      characteristic(service_path + "/char000b", kWriteUuid, {"write", "write-without-response"});
  dev.write_char->registerMethod("WriteValue")
      .onInterface(kCharacteristic)
      .implementedAs([this, d](const std::vector<std::uint8_t>& value,
                               const std::map<std::string, sdbus::Variant>& options) {
        if (!d->stats.connected)
          throw sdbus::Error("org.bluez.Error.NotConnected", "Not Connected");
        std::string type;
        if (auto it = options.find("type");
            it != options.end() && it->second.containsValueOfType<std::string>()) {
          type = it->second.get<std::string>();
        }
        schedule(*d, d->light.on_write(value, std::move(type)));
      });
  dev.write_char->finishRegistration();

  dev.notify_char = characteristic(service_path + "/char000d", kNotifyUuid, {"notify"});
  dev.notify_char->registerMethod("StartNotify")
      .onInterface(kCharacteristic)
      .implementedAs([this, d] {
        if (!d->stats.connected)
          throw sdbus::Error("org.bluez.Error.NotConnected", "Not Connected");
        ++d->stats.start_notify_calls;
        if (d->stats.notifying) return;
        d->stats.notifying = true;
        d->notify_char->emitPropertiesChangedSignal(kCharacteristic, {"Notifying"});
        schedule(*d, d->light.on_subscribe());
      });
  dev.notify_char->registerMethod("StopNotify").onInterface(kCharacteristic).implementedAs([d] {
    if (!d->stats.notifying)
      throw sdbus::Error("org.bluez.Error.Failed", "No notify session started");
    d->stats.notifying = false;
    d->notify_char->emitPropertiesChangedSignal(kCharacteristic, {"Notifying"});
  });
  dev.notify_char->registerProperty("Notifying").onInterface(kCharacteristic).withGetter([d] {
    return d->stats.notifying;
  });
  dev.notify_char->registerProperty("Value").onInterface(kCharacteristic).withGetter([d] {
    return d->value;
  });
  dev.notify_char->finishRegistration();

  dev.service->emitInterfacesAddedSignal();
  dev.write_char->emitInterfacesAddedSignal();
  dev.notify_char->emitInterfacesAddedSignal();
}

void FakeBluez::remove_gatt(Device& dev) {
  for (auto* object : {&dev.notify_char, &dev.write_char, &dev.service}) {
    if (!*object) continue;
    (*object)->emitInterfacesRemovedSignal();
    m_graveyard.push_back(std::move(*object));
  }
  m_loop.after(std::chrono::milliseconds(0), [this] { collect_garbage(); });
}

void FakeBluez::collect_garbage() {
  m_graveyard.clear();
}

void FakeBluez::connect(Device& dev) {
  if (dev.stats.connected) return;
  ++dev.stats.connects;
  ++dev.link;
  dev.stats.connected = true;
  dev.light.on_connect();
  export_gatt(dev);
  dev.object->emitPropertiesChangedSignal(kDevice, {"Connected"});
  const auto link = dev.link;
  Device* d = &dev;
  m_loop.after(std::chrono::milliseconds(dev.light.settings().resolve_delay_ms), [d, link] {
    if (d->link != link || !d->stats.connected) return;
    d->services_resolved = true;
    d->object->emitPropertiesChangedSignal(kDevice, {"ServicesResolved"});
  });
}

void FakeBluez::disconnect(Device& dev) {
  if (!dev.stats.connected) return;
  ++dev.link;
  dev.stats.connected = false;
  dev.stats.notifying = false;
  dev.services_resolved = false;
  dev.object->emitPropertiesChangedSignal(kDevice, {"Connected", "ServicesResolved"});
  remove_gatt(dev);
}

void FakeBluez::drop_link(const std::string& address) {
  disconnect(device(address));
}

void FakeBluez::schedule(Device& dev, std::vector<Outgoing> outgoing) {
  Device* d = &dev;
  const auto link = dev.link;
  for (auto& out : outgoing) {
    m_loop.after(std::chrono::milliseconds(out.delay_ms),
                 [this, d, link, bytes = std::move(out.bytes)] {
                   if (d->link == link) send_now(*d, bytes);
                 });
  }
}

void FakeBluez::notify(const std::string& address, const Bytes& bytes) {
  send_now(device(address), bytes);
}

void FakeBluez::send_now(Device& dev, const Bytes& bytes) {
  if (!dev.stats.connected || !dev.stats.notifying || !dev.notify_char) return;
  const std::size_t chunk = std::max<std::uint32_t>(1, dev.light.settings().notify_chunk);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    const auto end = std::min(bytes.size(), at + chunk);
    dev.value.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end));
    dev.notify_char->emitPropertiesChangedSignal(kCharacteristic, {"Value"});
  }
}

}  // namespace halvex_sim
