#pragma once
// The part of BlueZ's D-Bus API the application's BLE layer uses, served for simulated lights:
// the object manager, one adapter with discovery, a device object per light and, while a light is
// connected, its GATT service with the write and notify characteristics.

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "event_loop.hpp"
#include "light.hpp"

namespace halvex_sim {

inline constexpr const char* kWriteUuid = "3f6a1c2e-8b40-4d97-a25e-6c0b72786372";
inline constexpr const char* kNotifyUuid = "3f6a1c2e-8b40-4d97-a25e-6c0b74786372";

struct DeviceStats {
  bool connected = false;
  bool notifying = false;
  std::uint32_t connects = 0;
  std::uint32_t disconnect_calls = 0;
  std::uint32_t start_notify_calls = 0;
};

class FakeBluez {
 public:
  FakeBluez(sdbus::IConnection& connection, EventLoop& loop, bool with_adapter);
  ~FakeBluez();

  // Fails (throws sdbus::Error) without an adapter, for a malformed address or a light that
  // exists already.
  void add_light(const std::string& address, LightSettings settings);

  // The light for an address in any case and separator form, or an sdbus::Error.
  Light& light(const std::string& address);
  DeviceStats stats(const std::string& address);

  // Notifies a frame or raw bytes now, cut into the light's notification size.
  void notify(const std::string& address, const Bytes& bytes);
  // The radio link goes: the light is disconnected as if it had gone out of range.
  void drop_link(const std::string& address);

 private:
  struct Device;

  Device& device(const std::string& address);
  void export_adapter();
  void export_device(Device& dev);
  void export_gatt(Device& dev);
  void remove_gatt(Device& dev);
  void connect(Device& dev);
  void disconnect(Device& dev);
  void schedule(Device& dev, std::vector<Outgoing> outgoing);
  void send_now(Device& dev, const Bytes& bytes);
  void collect_garbage();

  sdbus::IConnection& m_connection;
  EventLoop& m_loop;
  bool m_with_adapter;
  bool m_discovering = false;
  std::unique_ptr<sdbus::IObject> m_adapter;
  std::map<std::string, std::unique_ptr<Device>> m_devices;
  // Objects removed from the bus, destroyed on the next turn of the loop rather than inside the
  // handler that removed them.
  std::vector<std::unique_ptr<sdbus::IObject>> m_graveyard;
};

}  // namespace halvex_sim
