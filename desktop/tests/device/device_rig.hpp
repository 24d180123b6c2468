#pragma once
// A test application whose Bluetooth service is the in-memory central, with lights that answer
// the handshake, scaled timings, and what the device tests keep asking of it: running a task,
// pushing the light's own events, reading the snapshot, the events and the log.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "async/unbounded_queue.hpp"
#include "device/device_session.hpp"
#include "held_central.hpp"
#include "held_steps.hpp"
#include "hook_server/shared_state.hpp"
#include "protocol/frame.hpp"
#include "support/fake_central.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::device_testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using halvex_core::protocol::Bytes;
using halvex_core::state::DeviceSnapshot;
using halvex_test::FakeAdapter;
using halvex_test::FakeCentral;
using halvex_test::FakePeripheral;
using halvex_test::LightScript;
using test_support::TestApp;
using test_support::TestAppOptions;

inline constexpr const char* kAddressA = "hci0/dev_aa_bb_cc_dd_ee_01";
inline constexpr const char* kAddressB = "hci0/dev_aa_bb_cc_dd_ee_02";

// The device-changed events of a disconnection the user asked for and of a forget.
inline constexpr const char* kManualDisconnect =
    R"({"connected":false,"reconnecting":false,"reason":"manual_disconnect","address":null,"name":null})";
inline constexpr const char* kForgotten =
    R"({"connected":false,"reconnecting":false,"reason":"forgotten","address":null,"name":null})";

// Every wait in milliseconds; the reconnect pauses are 5 to 25 of its seconds.
inline Timings scaled_timings() {
  Timings t;
  t.forwarder_period = 20ms;
  t.auto_connect_delay = 30ms;
  t.connect_bound = 10s;
  t.connect_scan = 2ms;
  t.scan_window = 2ms;
  t.reconnect_second = 2ms;
  t.ble = {.device_ready = 2s, .response = 2s};
  t.transport_response = 500ms;
  t.device_poll = 5ms;
  return t;
}

inline asio::awaitable<halvex_core::ble::LibraryResult<std::shared_ptr<halvex_core::ble::Central>>>
open_central(std::shared_ptr<halvex_core::ble::Central> central) {
  co_return central;
}

// Holds whatever waits at it (a light's connect, its disconnect request, the test's own task)
// until the test opens it, one passage per opening. It counts the arrivals, so a test can wait
// until a task stands at the gate.
class Gate {
 public:
  Gate() {
    auto [tx, rx] = halvex_core::async::UnboundedQueue<int>::create();
    m_state = std::make_shared<State>(std::move(tx), std::move(rx));
  }
  void open() { (void)m_state->sender.send(1); }
  std::function<asio::awaitable<void>()> wait() {
    return [state = m_state] { return pass(state); };
  }
  int arrivals() const { return m_state->arrivals.load(); }

 private:
  using Queue = halvex_core::async::UnboundedQueue<int>;
  struct State {
    State(Queue::Sender tx, Queue::Receiver rx) : sender(std::move(tx)), receiver(std::move(rx)) {}
    Queue::Sender sender;
    Queue::Receiver receiver;
    std::atomic<int> arrivals{0};
  };
  static asio::awaitable<void> pass(std::shared_ptr<State> state) {
    state->arrivals.fetch_add(1);
    (void)co_await state->receiver.receive();
  }
  std::shared_ptr<State> m_state;
};

inline TestAppOptions device_app_options(std::shared_ptr<ble::Central> central, Timings timings) {
  TestAppOptions options;
  options.runtime = {4, 2};
  options.timings = timings;
  options.central_opener = [central] { return open_central(central); };
  return options;
}

class DeviceRig {
 public:
  explicit DeviceRig(Timings timings = scaled_timings())
      : central(make_central()),
        adapter(central->adapter_list.front()),
        disconnect_gates(std::make_shared<DisconnectGates>()),
        m_app(
            device_app_options(std::make_shared<HeldCentral>(central, disconnect_gates), timings)) {
    held_tray = std::make_shared<HeldTray>(m_app.tray);
    m_app.handle->set_tray(held_tray);
  }

  std::shared_ptr<FakeCentral> central;
  std::shared_ptr<FakeAdapter> adapter;
  // Where a test holds a light's next disconnect request.
  std::shared_ptr<DisconnectGates> disconnect_gates;
  // The application's tray, where a test holds a device line; what reaches the tray is recorded
  // in test().tray.
  std::shared_ptr<HeldTray> held_tray;

  TestApp& test() { return m_app; }
  AppHandle& app() { return *m_app.handle; }
  std::shared_ptr<AppHandle> handle() { return m_app.handle; }
  AppState& state() { return m_app.handle->state(); }

  // A light around the machine that answers as the script says.
  std::shared_ptr<FakePeripheral> add_light(std::string id,
                                            std::optional<std::string> advertised = "Brisolt-01",
                                            LightScript script = {}) {
    auto light = std::make_shared<FakePeripheral>(std::move(id));
    light->properties_value = halvex_core::ble::PeripheralProperties{advertised, -40};
    halvex_test::play_light(*light, std::move(script));
    adapter->peripheral_list.push_back(light);
    return light;
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(m_app.runtime->executor(), std::move(task), asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready) {
      throw std::runtime_error("task did not finish in time");
    }
    return done.get();
  }
  template <typename T>
  std::future<T> start(asio::awaitable<T> task) {
    return asio::co_spawn(m_app.runtime->executor(), std::move(task), asio::use_future);
  }

  device::DeviceSession& session() { return *m_app.device; }
  std::shared_ptr<device::DeviceSession> session_ptr() { return m_app.device; }

  std::uint64_t next_generation() { return state().connect_generation.fetch_add(1) + 1; }
  // Waits until the connect generation has reached `generation` (a connect has drawn it, a
  // disconnect has moved it on).
  bool wait_generation(std::uint64_t generation) {
    return wait_until([&] { return state().connect_generation.load() == generation; });
  }

  device::DeviceResult<void> connect(const std::string& address, const std::string& name = "") {
    return run(session().connect_device_internal(address, name, next_generation()));
  }

  DeviceSnapshot snapshot() { return state().shared->device.get().value(); }
  bool holder_connected() { return run(state().device_io->is_connected()); }
  std::shared_ptr<halvex_core::ble::BleIo> current_link() {
    return run(current_link_task(handle()));
  }

  // The payloads of "device-connection-changed", parsed.
  std::vector<nlohmann::json> connection_events() {
    std::vector<nlohmann::json> out;
    for (const auto& p : m_app.events->payloads("device-connection-changed")) {
      out.push_back(nlohmann::json::parse(p));
    }
    return out;
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : m_app.events->events()) names.push_back(e.name);
    return names;
  }

  // Waits until the recorded events satisfy `done`.
  template <typename F>
  bool wait_events(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(m_app.events->events())) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool wait_for_reason(const std::string& reason) {
    return wait_events([&](const std::vector<test_support::EmittedEvent>& events) {
      for (const auto& e : events) {
        if (e.name == "device-connection-changed" &&
            nlohmann::json::parse(e.payload_json).value("reason", "") == reason) {
          return true;
        }
      }
      return false;
    });
  }
  template <typename F>
  bool wait_until(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Lets queued work run: a test asserting that nothing happens gives it a moment to happen.
  void pause(std::chrono::milliseconds d = 50ms) { std::this_thread::sleep_for(d); }

 private:
  static std::shared_ptr<FakeCentral> make_central() {
    auto central = std::make_shared<FakeCentral>();
    central->adapter_list.push_back(std::make_shared<FakeAdapter>());
    return central;
  }
  static asio::awaitable<std::shared_ptr<halvex_core::ble::BleIo>> current_link_task(
      std::shared_ptr<AppHandle> app) {
    auto held = co_await app->state().ble.lock();
    co_return *held;
  }

  TestApp m_app;
};

// Waits until a record of `level` with `message` has been written.
inline bool has_record(const halvex_core::test_support::LogCapture& capture,
                       halvex_core::logging::Level level, const std::string& message) {
  return capture.wait_until(
      [&](const std::vector<halvex_core::logging::Record>& records) {
        for (const auto& r : records) {
          if (r.level == level && r.message == message) return true;
        }
        return false;
      },
      20s);
}

// Sends the current scene to the light again, whatever comes of it: a request in flight.
inline asio::awaitable<void> resync(std::shared_ptr<AppHandle> app) {
  ignore_result(co_await app->state().engine->resync(), "whatever comes of it");
}

// A request in flight to the attached light: the current scene sent again and held in the middle
// of its write, while the device holder's read side is held for it, so that every replacement or
// clear of the holder's link waits for it until the test releases it. It blocks the runtime
// thread that writes.
class HeldRequest {
 public:
  HeldRequest(DeviceRig& rig, FakePeripheral& light) : m_state(std::make_shared<State>()) {
    light.on_write = [state = m_state, answer = light.on_write](FakePeripheral& p,
                                                                const Bytes& bytes) {
      if (bytes.size() > 5 && bytes[5] == halvex_core::protocol::cmd::kSetScene &&
          !state->used.exchange(true)) {
        state->reached.set_value();
        state->released.wait();
      }
      answer(p, bytes);
    };
    m_request = rig.start(resync(rig.handle()));
  }
  ~HeldRequest() {
    release();
    if (m_request.valid()) m_request.wait();
  }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;

  // Whether the request stands in the light's write.
  bool wait_reached() {
    return m_state->reached_future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }
  // Lets the request go on and waits for its end.
  void finish() {
    release();
    m_request.get();
  }

 private:
  struct State {
    std::atomic<bool> used{false};
    std::promise<void> reached;
    std::future<void> reached_future = reached.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> released_given{false};
  };
  void release() {
    if (!m_state->released_given.exchange(true)) m_state->release.set_value();
  }
  std::shared_ptr<State> m_state;
  std::future<void> m_request;
};

// The failure text of a session step; empty for success.
inline std::string failure_text(const device::DeviceResult<void>& outcome) {
  return outcome ? std::string() : outcome.error().display();
}

// The light's own event frames.
inline void send_power(FakePeripheral& light, std::uint8_t source, std::uint16_t flags,
                       std::uint16_t mv, std::uint8_t percent, std::uint8_t charge) {
  light.notify_frame(
      halvex_core::protocol::cmd::kPowerStatusChanged, 0,
      Bytes{source, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags & 0xFF),
            static_cast<std::uint8_t>(mv >> 8), static_cast<std::uint8_t>(mv & 0xFF), percent,
            charge});
}
inline void send_button(FakePeripheral& light, std::uint8_t event, std::uint16_t duration) {
  light.notify_frame(halvex_core::protocol::cmd::kButtonEvent, 0,
                     Bytes{event, static_cast<std::uint8_t>(duration >> 8),
                           static_cast<std::uint8_t>(duration & 0xFF)});
}
inline void send_fault(FakePeripheral& light, std::uint8_t source, std::uint8_t code,
                       std::uint16_t context) {
  light.notify_frame(halvex_core::protocol::cmd::kFaultEvent, 0,
                     Bytes{source, code, static_cast<std::uint8_t>(context >> 8),
                           static_cast<std::uint8_t>(context & 0xFF)});
}

// SET_SCENE frames the light received: first write pieces (magic, version, sequence number,
// command) that carry its command.
inline int scene_writes(const FakePeripheral& light) {
  namespace protocol = halvex_core::protocol;
  int count = 0;
  for (const auto& w : light.writes()) {
    if (w.bytes.size() > 5 && w.bytes[0] == protocol::kMagic0 && w.bytes[1] == protocol::kMagic1 &&
        w.bytes[5] == protocol::cmd::kSetScene) {
      ++count;
    }
  }
  return count;
}

}  // namespace halvex_lib::device_testing
