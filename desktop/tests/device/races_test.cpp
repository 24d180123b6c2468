// The device session's races: a requested disconnect against the light's own loss and against an
// attach, the page's connect against the reconnect chain of a light it replaces and against the
// auto-connect's hand-over to its chain, and a forget against a light attached, or sought by a
// chain, after it. Each named interleaving is forced with gates, one case each; free rounds on the
// runtime's four threads follow. Every end is one the session allows: one light at most attached,
// the snapshot, the holder and AppState.ble agreeing, and the last announcement telling what the
// snapshot says.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_rig.hpp"

namespace halvex_lib::device_testing {
namespace {

using device::DeviceError;
using device::DeviceResult;
using halvex_core::config::AppConfig;
using halvex_core::config::RememberedDevice;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;

constexpr const char* kNameA = "Brisolt-A";
constexpr const char* kNameB = "Brisolt-B";
constexpr int kRounds = 60;
// The four-way rounds are the slowest; this many keep the thread-sanitizer run short.
constexpr int kFourWayRounds = 30;

// Holds the connect lock until `gate` lets the task on.
asio::awaitable<void> hold_connect_lock(std::shared_ptr<AppHandle> app,
                                        std::function<asio::awaitable<void>()> gate) {
  auto held = co_await app->state().connect_lock.lock();
  co_await gate();
}

// Takes the connect lock and lets it go: it serves in arrival order, so every connect that asked
// for it earlier is over.
asio::awaitable<void> pass_connect_lock(std::shared_ptr<AppHandle> app) {
  auto held = co_await app->state().connect_lock.lock();
}

// Runs `step` after `turns` turns of the executor, so racers start in another order each round.
template <typename T>
asio::awaitable<T> after_turns(int turns, asio::awaitable<T> step) {
  auto executor = co_await asio::this_coro::executor;
  for (int i = 0; i < turns; ++i) co_await asio::post(executor, asio::use_awaitable);
  T outcome = co_await std::move(step);
  co_return outcome;
}

asio::awaitable<bool> end_link(FakePeripheral& light) {
  light.end_notifications();
  co_return true;
}

std::string connected_event(const char* address, const char* name) {
  nlohmann::ordered_json event;
  event["connected"] = true;
  event["reconnecting"] = false;
  event["address"] = address;
  event["name"] = name;
  return event.dump();
}

std::string last_connection_event(DeviceRig& rig) {
  const auto payloads = rig.test().events->payloads("device-connection-changed");
  return payloads.empty() ? std::string() : payloads.back();
}

// Starts a disconnect or a forget and waits until it has ended the session: its generation
// drawn, the rest (the holder, the snapshot, the configuration, the announcement) still to come.
std::future<DeviceResult<void>> start_past_its_clear(DeviceRig& rig,
                                                     asio::awaitable<DeviceResult<void>> step) {
  const auto cleared = rig.state().connect_generation.load() + 1;
  auto started = rig.start(std::move(step));
  EXPECT_TRUE(rig.wait_generation(cleared));
  return started;
}
std::future<DeviceResult<void>> start_disconnect_past_its_clear(DeviceRig& rig) {
  return start_past_its_clear(rig, rig.session().disconnect_device());
}

// Holds the configuration's write lock on a thread of its own until released.
class HeldConfig {
 public:
  explicit HeldConfig(DeviceRig& rig)
      : m_holder([this, &rig] {
          ignore_result(rig.state().config.write([this](AppConfig&) {
            m_held.set_value();
            m_release_given.wait();
          }),
                        "only holds the lock");
        }) {
    m_held.get_future().wait();
  }
  ~HeldConfig() {
    release();
    m_holder.join();
  }
  HeldConfig(const HeldConfig&) = delete;
  HeldConfig& operator=(const HeldConfig&) = delete;

  void release() {
    if (!m_released.exchange(true)) m_release.set_value();
  }

 private:
  std::promise<void> m_held;
  std::promise<void> m_release;
  std::shared_future<void> m_release_given = m_release.get_future().share();
  std::atomic<bool> m_released{false};
  std::thread m_holder;
};

// Starts the page's connect of light B and waits until its attach has announced it.
std::future<DeviceResult<void>> start_connect_until_announced(DeviceRig& rig) {
  auto page = rig.start(rig.session().connect_device(kAddressB));
  EXPECT_TRUE(rig.wait_until(
      [&] { return last_connection_event(rig) == connected_event(kAddressB, kNameB); }));
  return page;
}

bool has_reason(DeviceRig& rig, const std::string& reason) {
  for (const auto& e : rig.connection_events()) {
    if (e.value("reason", "") == reason) return true;
  }
  return false;
}

// The snapshot, the holder, AppState.ble and the last announcement tell one story, with `attached`
// (or no light) attached.
void expect_agreeing(DeviceRig& rig, const char* attached) {
  const DeviceSnapshot s = rig.snapshot();
  EXPECT_EQ(s.connected, attached != nullptr);
  EXPECT_EQ(rig.holder_connected(), s.connected);
  const auto link = rig.current_link();
  ASSERT_EQ(link != nullptr, s.connected);
  if (attached) {
    EXPECT_EQ(s.address, attached);
    EXPECT_EQ(link->peripheral()->id(), attached);
  }
  const auto events = rig.connection_events();
  ASSERT_FALSE(events.empty());
  const auto& last = events.back();
  EXPECT_EQ(last["connected"], s.connected);
  EXPECT_EQ(last["reconnecting"], s.reconnecting);
  EXPECT_EQ(last["address"], s.address ? nlohmann::json(*s.address) : nlohmann::json(nullptr));
}

// The old light drops while the page connects another one: the old light's reconnect, already
// waiting for the connect lock when the new light attaches, ends there; the new light stays.
TEST(DeviceRacesTest, OldLightsReconnectLeavesTheLightJustConnected) {
  DeviceRig rig;
  auto old_light = rig.add_light(kAddressA, kNameA);
  auto new_light = rig.add_light(kAddressB, kNameB);
  ASSERT_TRUE(rig.connect(kAddressA));
  LogCapture capture;
  Gate gate;
  new_light->connect_gate = gate.wait();

  auto page = rig.start(rig.session().connect_device(kAddressB));
  ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
  old_light->end_notifications();
  ASSERT_TRUE(rig.wait_for_reason("link_lost"));
  // The old light's first attempt has passed its own checks and asks for the connect lock.
  ASSERT_TRUE(capture.wait_until(
      [](const std::vector<halvex_core::logging::Record>& records) {
        for (const auto& r : records) {
          if (r.message == "BLE 连接请求开始" && r.field("address") == kAddressA) return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
  gate.open();
  ASSERT_TRUE(page.get());
  // The lock serves in arrival order: once it is ours, the attempt waiting for it is over.
  rig.run(pass_connect_lock(rig.handle()));

  const DeviceSnapshot s = rig.snapshot();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.address, kAddressB);
  EXPECT_EQ(rig.current_link()->peripheral()->id(), kAddressB);
  EXPECT_EQ(rig.state().config.get()->remembered_device->address, kAddressB);
  EXPECT_EQ(last_connection_event(rig), connected_event(kAddressB, kNameB));
  EXPECT_EQ(old_light->connect_calls(), 1);
  EXPECT_EQ(new_light->disconnect_calls(), 0);
  EXPECT_TRUE(capture.messages(Level::Warn) == std::vector<std::string>{"设备断开: Brisolt-A"});
}

// A disconnect held in its clear of the holder by a request in flight, while a connect to a light
// that is not in range draws a newer generation and fails: the disconnect still empties the
// snapshot and announces itself.
TEST(DeviceRacesTest, DisconnectOverlappingAFailedConnectEndsTheSession) {
  Timings timings = scaled_timings();
  timings.transport_response = 50ms;
  DeviceRig rig(timings);
  auto light = rig.add_light(kAddressA);
  ASSERT_TRUE(rig.connect(kAddressA));
  HeldRequest request(rig, *light);
  ASSERT_TRUE(request.wait_reached());

  auto disconnect = start_disconnect_past_its_clear(rig);
  const auto missing = rig.run(rig.session().connect_device(kAddressB));
  ASSERT_EQ(failure_text(missing), "未找到设备: hci0/dev_aa_bb_cc_dd_ee_02");
  request.finish();
  ASSERT_TRUE(disconnect.get());

  EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
  EXPECT_FALSE(rig.holder_connected());
  EXPECT_EQ(rig.current_link(), nullptr);
  EXPECT_EQ(last_connection_event(rig), kManualDisconnect);
}

// Each interleaving, forced with gates, from light A attached unless `a_attached` says otherwise
// (B around when `b_in_range`).
TEST(DeviceRacesTest, EachInterleavingEndsInAnAllowedState) {
  struct Case {
    const char* name;
    bool b_in_range;
    std::function<void(DeviceRig&, FakePeripheral& a, FakePeripheral& b, LogCapture&)> play;
    const char* attached;  // the light attached at the end; nullptr: none
    std::string last_event;
    bool a_attached = true;
  };
  const std::string reconnect_failed_a =
      R"({"connected":false,"reconnecting":false,"reason":"reconnect_failed","address":"hci0/dev_aa_bb_cc_dd_ee_01","name":"Brisolt-A"})";
  const auto chain_gives_way = [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&,
                                  LogCapture& capture) {
    Gate gate;
    a.connect_gate = gate.wait();
    a.end_notifications();
    ASSERT_TRUE(rig.wait_for_reason("link_lost"));
    ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
    const auto drawn = rig.state().connect_generation.load() + 1;
    auto page = rig.start(rig.session().connect_device(kAddressB));
    ASSERT_TRUE(rig.wait_generation(drawn));
    gate.open();
    ignore_result(page.get(), "the page's own outcome is not what this row checks");
    // The attempt that lost its generation says so, lets its new link go and ends the chain.
    EXPECT_TRUE(has_record(capture, Level::Warn, "设备 Brisolt-A 重连第 1 次失败: 连接请求已取消"));
    EXPECT_TRUE(rig.wait_until([&] { return a.disconnect_calls() == 1; }));
    EXPECT_EQ(a.connect_calls(), 2);
  };
  // A forget held at the configuration while a start-up connect of B, drawn after the forget's
  // clear, fails and hands over to its chain, whose first attempt is held at B's connect: when the
  // forget ends, that later session seeks its light, and the forget leaves the announcements to
  // it. Then the chain brings B.
  const auto forget_beside_a_sought_light = [](bool save_fails) {
    return [save_fails](DeviceRig& rig, FakePeripheral&, FakePeripheral& b, LogCapture& capture) {
      if (save_fails) {
        const auto config_path = rig.test().home.data_home() / "config.json";
        std::filesystem::remove(config_path);
        std::filesystem::create_directories(config_path / "blocked");
      }
      b.fail_connects(1, "le-connection-abort-by-local");
      Gate attempt;
      b.connect_gate = attempt.wait();
      HeldConfig config(rig);
      auto forget = start_past_its_clear(rig, rig.session().forget_device());
      rig.run(device::auto_connect_remembered_device(rig.session_ptr(),
                                                     RememberedDevice{kAddressB, kNameB}));
      ASSERT_TRUE(rig.wait_until([&] { return attempt.arrivals() == 1; }));
      const auto before = rig.test().events->events().size();
      config.release();
      const auto forgotten = forget.get();

      if (save_fails) {
        EXPECT_TRUE(!forgotten && forgotten.error().is<DeviceError::ConfigNotSaved>())
            << failure_text(forgotten);
      } else {
        EXPECT_TRUE(forgotten) << failure_text(forgotten);
      }
      // The forget says nothing of the light: the last word stays the start-up connect's
      // "reconnecting", as the snapshot says while its chain runs.
      const auto events = rig.test().events->events();
      std::vector<std::string> since;
      for (std::size_t i = before; i < events.size(); ++i) since.push_back(events[i].name);
      EXPECT_EQ(since, save_fails ? std::vector<std::string>{}
                                  : std::vector<std::string>{"config-changed"});
      EXPECT_TRUE(rig.snapshot().reconnecting);
      EXPECT_EQ(rig.connection_events().back()["reconnecting"], true);
      attempt.open();
      ASSERT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-B 重连成功"));
    };
  };
  const Case cases[] = {
      // A requested disconnect against the light's own loss.
      {"the loss is announced before the disconnect", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture&) {
         a.fail_connects(100, "le-connection-abort-by-local");
         a.end_notifications();
         ASSERT_TRUE(rig.wait_for_reason("link_lost"));
         ASSERT_TRUE(rig.run(rig.session().disconnect_device()));
       },
       nullptr, kManualDisconnect},
      {"the light reports its end while the disconnect's request is held", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture&) {
         Gate gate;
         rig.disconnect_gates->hold_next(kAddressA, gate.wait());
         auto disconnect = rig.start(rig.session().disconnect_device());
         ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
         a.end_notifications();
         gate.open();
         ASSERT_TRUE(disconnect.get());
         EXPECT_FALSE(has_reason(rig, "link_lost"));
       },
       nullptr, kManualDisconnect},
      {"the light reports its end while a refused request is held", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture& capture) {
         a.disconnect_error = "org.bluez.Error.Failed: Not connected";
         Gate gate;
         rig.disconnect_gates->hold_next(kAddressA, gate.wait());
         auto disconnect = rig.start(rig.session().disconnect_device());
         ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
         a.end_notifications();
         gate.open();
         const auto refused = disconnect.get();
         ASSERT_FALSE(refused);
         EXPECT_TRUE(refused.error().is<DeviceError::DisconnectRefused>());
         // The loss is announced after all, and the chain brings the light back.
         ASSERT_TRUE(rig.wait_for_reason("link_lost"));
         ASSERT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-A 重连成功"));
       },
       kAddressA, connected_event(kAddressA, kNameA)},
      // A requested disconnect against an attach.
      {"the disconnect comes before the attach's generation test", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral& b, LogCapture&) {
         Gate gate;
         b.connect_gate = gate.wait();
         auto page = rig.start(rig.session().connect_device(kAddressB));
         ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
         ASSERT_TRUE(rig.run(rig.session().disconnect_device()));
         gate.open();
         EXPECT_EQ(failure_text(page.get()), "连接请求已取消");
         EXPECT_TRUE(rig.wait_until([&] { return b.disconnect_calls() == 1; }));
         EXPECT_EQ(a.disconnect_calls(), 1);
       },
       nullptr, kManualDisconnect},
      {"the disconnect comes while the attach installs its light", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral& b, LogCapture&) {
         HeldRequest request(rig, a);
         ASSERT_TRUE(request.wait_reached());
         auto page = start_connect_until_announced(rig);
         auto disconnect = start_disconnect_past_its_clear(rig);
         request.finish();
         ASSERT_TRUE(disconnect.get());
         EXPECT_EQ(failure_text(page.get()), "连接请求已取消");
         EXPECT_TRUE(rig.wait_until([&] { return b.disconnect_calls() == 1; }));
         EXPECT_TRUE(rig.wait_until([&] { return a.disconnect_calls() == 1; }));
       },
       nullptr, kManualDisconnect},
      {"a connect attaches while the disconnect's request is held", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral& b, LogCapture&) {
         Gate gate;
         rig.disconnect_gates->hold_next(kAddressA, gate.wait());
         auto disconnect = rig.start(rig.session().disconnect_device());
         ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
         ASSERT_TRUE(rig.run(rig.session().connect_device(kAddressB)));
         gate.open();
         ASSERT_TRUE(disconnect.get());
         // The light attached meanwhile is let go with the session, not merely dropped.
         EXPECT_TRUE(rig.wait_until([&] { return b.disconnect_calls() == 1; }));
         EXPECT_EQ(a.disconnect_calls(), 1);
       },
       nullptr, kManualDisconnect},
      {"a connect attaches after the disconnect's clear", true,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral& b, LogCapture&) {
         HeldRequest request(rig, a);
         ASSERT_TRUE(request.wait_reached());
         auto disconnect = start_disconnect_past_its_clear(rig);
         auto page = start_connect_until_announced(rig);
         request.finish();
         ASSERT_TRUE(disconnect.get());
         ASSERT_TRUE(page.get());
         EXPECT_EQ(a.disconnect_calls(), 1);
         EXPECT_EQ(b.disconnect_calls(), 0);
       },
       kAddressB, connected_event(kAddressB, kNameB)},
      // The page's connect against the reconnect chain of the light it replaces.
      {"the old light's attempt holds the connect lock when the page connects another", true,
       chain_gives_way, kAddressB, connected_event(kAddressB, kNameB)},
      {"the old light's attempt holds the connect lock when the page's light is not in range",
       false,
       [&](DeviceRig& rig, FakePeripheral& a, FakePeripheral& b, LogCapture& capture) {
         chain_gives_way(rig, a, b, capture);
         // The superseded chain no longer runs: the page's failed connect gives it up.
         ASSERT_TRUE(rig.wait_for_reason("reconnect_failed"));
       },
       nullptr, reconnect_failed_a},
      {"the old light drops while a page connect waits and then fails", false,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture& capture) {
         Gate gate;
         auto lock = rig.start(hold_connect_lock(rig.handle(), gate.wait()));
         ASSERT_TRUE(rig.wait_until([&] { return gate.arrivals() == 1; }));
         const auto drawn = rig.state().connect_generation.load() + 1;
         auto page = rig.start(rig.session().connect_device(kAddressB));
         ASSERT_TRUE(rig.wait_generation(drawn));
         a.end_notifications();
         ASSERT_TRUE(rig.wait_for_reason("link_lost"));
         gate.open();
         lock.get();
         EXPECT_FALSE(page.get());
         // The chain keeps seeking the light the failed connect did not replace.
         ASSERT_TRUE(has_record(capture, Level::Info, "设备 Brisolt-A 重连成功"));
       },
       kAddressA, connected_event(kAddressA, kNameA)},
      {"the page connects on hearing of the loss while the loss's section still runs", false,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture&) {
         // The loss is held on the tray's device line, after "link_lost" has gone out.
         auto gate = std::make_shared<ThreadGate>();
         OpenOnExit opened(*gate);
         rig.held_tray->hold_next_device_line("设备：未连接", gate);
         a.end_notifications();
         ASSERT_TRUE(gate->wait_arrivals(1));
         ASSERT_TRUE(has_reason(rig, "link_lost"));
         const auto drawn = rig.state().connect_generation.load() + 1;
         auto page = rig.start(rig.session().connect_device(kAddressB));
         ASSERT_TRUE(rig.wait_generation(drawn));
         gate->open();
         EXPECT_EQ(failure_text(page.get()), "未找到设备: hci0/dev_aa_bb_cc_dd_ee_02");
         // The chain belonged to the lost session: the page's connect superseded it, and its
         // failure gave it up before it tried the old light.
         EXPECT_EQ(a.connect_calls(), 1);
       },
       nullptr, reconnect_failed_a},
      {"the page connects while the failed auto-connect writes its warning", false,
       [](DeviceRig& rig, FakePeripheral& a, FakePeripheral&, LogCapture& capture) {
         a.fail_connects(100, "le-connection-abort-by-local");
         HeldRecord warned([](const halvex_core::logging::Record& r) {
           return r.message.starts_with("自动连接失败");
         });
         auto start_up = rig.start(device::auto_connect_remembered_device(
             rig.session_ptr(), RememberedDevice{kAddressA, kNameA}));
         ASSERT_TRUE(warned.gate().wait_arrivals(1));
         const auto drawn = rig.state().connect_generation.load() + 1;
         auto page = rig.start(rig.session().connect_device(kAddressB));
         ASSERT_TRUE(rig.wait_generation(drawn));
         warned.gate().open();
         start_up.get();
         EXPECT_EQ(failure_text(page.get()), "未找到设备: hci0/dev_aa_bb_cc_dd_ee_02");
         // The page was told "reconnecting" with a chain running, and the page's failed connect
         // gave that chain up.
         EXPECT_TRUE(has_record(capture, Level::Info, "5s 后尝试重连 Brisolt-A（第 1/5 次）"));
         EXPECT_EQ(a.connect_calls(), 1);
       },
       nullptr, reconnect_failed_a, false},
      {"a light attached after the forget's clear is ended before it is remembered", true,
       [](DeviceRig& rig, FakePeripheral&, FakePeripheral& b, LogCapture&) {
         // The forget and the new light's attach both wait for the configuration.
         HeldConfig config(rig);
         auto forget = start_past_its_clear(rig, rig.session().forget_device());
         auto page = start_connect_until_announced(rig);
         ASSERT_TRUE(rig.run(rig.session().disconnect_device()));
         const auto before = rig.test().events->events().size();
         config.release();
         ASSERT_TRUE(forget.get());
         EXPECT_EQ(failure_text(page.get()), "连接请求已取消");
         EXPECT_FALSE(rig.state().config.get()->remembered_device);
         const auto events = rig.test().events->events();
         ASSERT_EQ(events.size(), before + 2);
         EXPECT_EQ(events[before].name, "config-changed");
         EXPECT_EQ(nlohmann::json::parse(events[before].payload_json)["rememberedDevice"], nullptr);
         EXPECT_EQ(events[before + 1].name, "device-connection-changed");
         EXPECT_EQ(events[before + 1].payload_json, kForgotten);
         EXPECT_TRUE(rig.wait_until([&] { return b.disconnect_calls() == 1; }));
       },
       nullptr, kForgotten},
      {"a chain begun after the forget's clear seeks its light when the forget ends", true,
       forget_beside_a_sought_light(false), kAddressB, connected_event(kAddressB, kNameB)},
      {"a chain begun after the forget's clear seeks its light when the forget's save fails", true,
       forget_beside_a_sought_light(true), kAddressB, connected_event(kAddressB, kNameB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceRig rig;
    auto a = rig.add_light(kAddressA, kNameA);
    auto b = c.b_in_range ? rig.add_light(kAddressB, kNameB)
                          : std::make_shared<FakePeripheral>(kAddressB);
    if (c.a_attached) {
      ASSERT_TRUE(rig.connect(kAddressA));
    }
    LogCapture capture;

    c.play(rig, *a, *b, capture);

    expect_agreeing(rig, c.attached);
    EXPECT_EQ(last_connection_event(rig), c.last_event);
  }
}

// A requested disconnect against the light's own loss, free: the session always ends empty,
// announced by the disconnect last.
TEST(DeviceRacesTest, DisconnectAgainstLinkLoss) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA);
  std::mt19937 random(7);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rig.connect(kAddressA));
    rig.test().events->clear();

    auto disconnect = rig.start(after_turns(random() % 4, rig.session().disconnect_device()));
    auto loss = rig.start(after_turns(random() % 4, end_link(*light)));
    ASSERT_TRUE(disconnect.get());
    loss.get();

    expect_agreeing(rig, nullptr);
    EXPECT_EQ(last_connection_event(rig), kManualDisconnect);
  }
}

// A requested disconnect against a connect of the page that has drawn its generation, free: the
// session ends empty, and every radio link that came up is let go.
TEST(DeviceRacesTest, DisconnectAgainstAttach) {
  DeviceRig rig;
  auto light = rig.add_light(kAddressA);
  std::mt19937 random(11);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    rig.test().events->clear();
    const auto drawn = rig.state().connect_generation.load() + 1;

    auto connect = rig.start(rig.session().connect_device(kAddressA));
    ASSERT_TRUE(rig.wait_generation(drawn));
    auto disconnect = rig.start(after_turns(random() % 40, rig.session().disconnect_device()));
    ASSERT_TRUE(disconnect.get());
    const auto connected = connect.get();
    if (!connected) {
      EXPECT_EQ(failure_text(connected), "连接请求已取消");
    }

    expect_agreeing(rig, nullptr);
    EXPECT_EQ(last_connection_event(rig), kManualDisconnect);
    EXPECT_TRUE(rig.wait_until([&] { return light->disconnect_calls() == light->connect_calls(); }))
        << light->connect_calls() << " connects, " << light->disconnect_calls() << " disconnects";
  }
}

// A disconnect, a forget and the page's connect of another light race the attached light's loss
// on the runtime's four threads: one light at most stays attached, told last, and the other's
// radio link is let go.
TEST(DeviceRacesTest, DisconnectForgetAndConnectAgainstLinkLoss) {
  DeviceRig rig;
  auto a = rig.add_light(kAddressA, kNameA);
  auto b = rig.add_light(kAddressB, kNameB);
  std::mt19937 random(13);
  for (int round = 0; round < kFourWayRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rig.connect(kAddressA));

    auto disconnect = rig.start(after_turns(random() % 8, rig.session().disconnect_device()));
    auto forget = rig.start(after_turns(random() % 8, rig.session().forget_device()));
    auto page = rig.start(after_turns(random() % 8, rig.session().connect_device(kAddressB)));
    auto loss = rig.start(after_turns(random() % 8, end_link(*a)));
    ASSERT_TRUE(disconnect.get());
    ASSERT_TRUE(forget.get());
    const bool b_attached = page.get().has_value() && rig.snapshot().connected;
    loss.get();

    expect_agreeing(rig, b_attached ? kAddressB : nullptr);
    if (b_attached) {
      EXPECT_EQ(last_connection_event(rig), connected_event(kAddressB, kNameB));
    } else {
      EXPECT_EQ(rig.snapshot(), DeviceSnapshot{});
    }
    EXPECT_TRUE(rig.wait_until([&] {
      return b->connect_calls() - b->disconnect_calls() == (b_attached ? 1 : 0);
    })) << b->connect_calls()
        << " connects, " << b->disconnect_calls() << " disconnects";
    ASSERT_TRUE(rig.run(rig.session().disconnect_device()));
  }
}

}  // namespace
}  // namespace halvex_lib::device_testing
