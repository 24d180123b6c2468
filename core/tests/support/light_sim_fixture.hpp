#pragma once
// Simulated lights for tests that go through the real BLE code: starts a private dbus-daemon and
// the light simulator (a fake BlueZ) on it, points DBUS_SYSTEM_BUS_ADDRESS at that bus for the code
// under test, scripts the lights through the simulator's control interface and reads back what
// they received. Destroying the LightSim stops both processes and restores the variable.
//
// Create it on the test's main thread before starting threads that read the environment, and
// destroy the code under test (its bus connections) before the LightSim. Should the test process
// die, both processes are killed with it.

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace sdbus {
class IConnection;
class IProxy;
}  // namespace sdbus

namespace halvex_core::test_support {

using SimBytes = std::vector<std::uint8_t>;

// A light's settings; what is left out keeps the simulator's default (no name, no RSSI, firmware
// 1.2.3, hardware variant 1, capability bits 0x10, 3900 mV at 80 %, DEVICE_READY with version 4
// right after notifications are switched on, notifications of 20 bytes).
struct SimLightSettings {
  std::optional<std::string> name{};
  std::optional<std::int16_t> rssi{};
  std::optional<std::array<std::uint8_t, 3>> firmware{};
  std::optional<std::uint8_t> hardware_variant{};
  std::optional<std::uint32_t> capabilities{};
  std::optional<std::uint8_t> power_source{};
  std::optional<std::uint16_t> power_flags{};
  std::optional<std::uint16_t> battery_mv{};
  std::optional<std::uint8_t> battery_percent{};
  std::optional<std::uint8_t> charge_state{};
  std::optional<bool> send_ready{};
  std::optional<std::uint8_t> ready_version{};
  std::optional<std::uint32_t> ready_length{};
  std::optional<std::uint32_t> ready_delay_ms{};
  std::optional<std::uint32_t> notify_chunk{};
  std::optional<std::uint32_t> resolve_delay_ms{};
  std::optional<std::uint32_t> answer_delay_ms{};
  // false: Connect fails until set true again.
  std::optional<bool> in_range{};
  // Disconnect fails with this text; empty: it succeeds again.
  std::optional<std::string> disconnect_error{};
};

// How a light treats the next requests of one command.
struct SimResponse {
  enum class Mode { Answer, Reject, Silent, Late, Corrupt };
  Mode mode = Mode::Answer;
  std::uint8_t result = 0;     // Reject: the result byte
  std::uint32_t delay_ms = 0;  // Late: the delay
  std::uint32_t count = 0;     // requests covered; 0 = until replaced
};

struct SimFrame {
  std::uint16_t seq = 0;
  std::uint8_t cmd = 0;
  SimBytes payload;
  friend bool operator==(const SimFrame&, const SimFrame&) = default;
};

struct SimWrite {
  SimBytes bytes;
  std::string type;  // the write's "type" option: "request" for a write with response
};

struct SimStats {
  bool connected = false;
  bool notifying = false;
  std::uint32_t connects = 0;
  std::uint32_t disconnect_calls = 0;
  std::uint32_t start_notify_calls = 0;
};

class LightSim {
 public:
  struct Options {
    bool with_adapter = true;
  };

  // Fails with a reason when the daemon or the simulator cannot be started.
  static Result<std::unique_ptr<LightSim>, std::string> start(Options options);
  static Result<std::unique_ptr<LightSim>, std::string> start() { return start(Options{}); }

  ~LightSim();
  LightSim(const LightSim&) = delete;
  LightSim& operator=(const LightSim&) = delete;

  const std::string& bus_address() const { return m_bus_address; }
  pid_t daemon_pid() const { return m_daemon_pid; }
  pid_t simulator_pid() const { return m_simulator_pid; }

  // The object path BlueZ gives the light, without "/org/bluez/": what the application uses as the
  // light's address ("hci0/dev_AA_BB_CC_DD_EE_01").
  static std::string identifier(const std::string& address);

  // Control calls throw std::runtime_error with the simulator's error text when they fail.
  void add_light(const std::string& address, const SimLightSettings& settings = {});
  void configure(const std::string& address, const SimLightSettings& settings);
  void set_response(const std::string& address, std::uint8_t command, const SimResponse& response);
  // Notifies a frame (sequence number 0) with this command and payload.
  void send_event(const std::string& address, std::uint8_t command, const SimBytes& payload);
  // Notifies raw bytes, cut into the light's notification size.
  void send_raw(const std::string& address, const SimBytes& bytes);
  // The light goes out of range.
  void drop_link(const std::string& address);

  std::vector<SimFrame> received(const std::string& address);
  std::vector<SimWrite> writes(const std::string& address);
  void clear_records(const std::string& address);
  SimStats stats(const std::string& address);

  // Polls the light's statistics until `done` holds; false after `limit`.
  bool wait_for(const std::string& address, const std::function<bool(const SimStats&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  LightSim() = default;
  void stop();

  std::string m_dir;
  std::string m_bus_address;
  pid_t m_daemon_pid = -1;
  pid_t m_simulator_pid = -1;
  std::optional<std::string> m_saved_system_bus;
  bool m_env_set = false;
  std::unique_ptr<sdbus::IConnection> m_connection;
  std::unique_ptr<sdbus::IProxy> m_control;
};

}  // namespace halvex_core::test_support
