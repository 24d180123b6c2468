#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "ble/device_io.hpp"
#include "support/fake_light_io.hpp"
#include "support/log_capture.hpp"
#include "support/test_runtime.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"

namespace halvex_core::engine {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using protocol::OutputScene;
using protocol::cmd::kSetScene;
using test_support::FakeLightIo;
using test_support::settle;
using test_support::ThreadedRuntime;

constexpr auto kTimeout = 40ms;
constexpr auto kPatience = 30s;

std::shared_ptr<SharedState> make_shared_state() {
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
  return SharedState::create("0.5.6", [now] { return ++*now; });
}

void load_theme(SharedState& shared, const char* name) {
  auto theme = theme::load_builtin(name);
  ASSERT_TRUE(theme);
  ASSERT_TRUE(shared.theme.set(std::make_shared<const theme::ThemeFile>(std::move(*theme))));
}

OutputScene builtin_scene(const char* theme_name, const char* state) {
  auto compiled = theme::compile_state(*theme::load_builtin(theme_name), state);
  EXPECT_TRUE(compiled);
  return compiled ? *compiled : OutputScene{};
}

// The SET_SCENE payload that carries `scene` to the light.
protocol::Bytes on_the_wire(const OutputScene& scene) {
  return make_wire_copy(scene).encode_data();
}

std::vector<protocol::Bytes> sent_scenes(const FakeLightIo& light) {
  std::vector<protocol::Bytes> payloads;
  for (const auto& frame : light.written()) {
    if (frame.cmd == kSetScene) payloads.push_back(frame.payload);
  }
  return payloads;
}

std::string current_state(const SharedState& shared) {
  return *shared.arbiter.read([](const arbiter::Arbiter& a) { return a.current().state; });
}

// A shared state, a light and an engine between them, on a pool of threads.
struct Rig {
  explicit Rig(std::shared_ptr<transport::TransportIo> io = nullptr)
      : shared(make_shared_state()),
        light(FakeLightIo::create()),
        engine(runtime.executor(), shared, io ? io : light, kTimeout) {}

  ThreadedRuntime runtime;
  std::shared_ptr<SharedState> shared;
  std::shared_ptr<FakeLightIo> light;
  Engine engine;
};

TEST(EngineTest, EventsQueueTheSceneOfEachChange) {
  struct Event {
    const char* source;
    const char* state;
    bool changes;
  };
  struct Case {
    const char* name;
    bool theme_loaded;
    std::vector<Event> events;
    std::vector<OutputScene> sent;
  };
  const Case cases[] = {
      {"a mapped state", true, {{"codex", "WORKING", true}}, {builtin_scene("default", "WORKING")}},
      {"the same event again changes nothing",
       true,
       {{"codex", "WORKING", true}, {"codex", "WORKING", false}},
       {builtin_scene("default", "WORKING")}},
      {"a state the theme does not map", true, {{"codex", "IDLE", true}}, {OutputScene{}}},
      {"no theme loaded", false, {{"codex", "WORKING", true}}, {OutputScene{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.theme_loaded) load_theme(*rig.shared, "default");
    for (const auto& event : c.events) {
      const auto changed =
          process_event(*rig.shared, event.source, event.state, std::nullopt, std::nullopt);
      ASSERT_TRUE(changed);
      EXPECT_EQ(*changed, event.changes);
    }
    // A last, distinct change marks the end: scenes are sent in queue order.
    ASSERT_TRUE(process_event(*rig.shared, "marker", "MARKER", std::nullopt, std::nullopt));
    ASSERT_TRUE(rig.light->wait_for_writes(c.sent.size() + 1, kPatience));

    auto sent = sent_scenes(*rig.light);
    sent.pop_back();
    std::vector<protocol::Bytes> expected;
    for (const auto& scene : c.sent) expected.push_back(on_the_wire(scene));
    EXPECT_EQ(sent, expected);
  }
}

TEST(EngineTest, WireCopyKeepsZeroValuesFromSilencingTheLight) {
  struct Case {
    const char* name;
    std::uint8_t brightness;
    protocol::BuzzerSegment segment;
    std::uint8_t wire_brightness;
    std::uint8_t wire_volume;
  };
  const Case cases[] = {
      {"brightness 0 becomes 1", 0, {2000, 100, 60}, 1, 60},
      {"other brightness is kept", 70, {2000, 100, 60}, 70, 60},
      {"a silent segment gets volume 0", 50, {0, 100, 80}, 50, 0},
      {"a sounding segment at volume 0 gets volume 1", 50, {2000, 100, 0}, 50, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputScene scene;
    for (auto& led : scene.leds) led.brightness = c.brightness;
    scene.buzzer.segments = {c.segment};
    const OutputScene original = scene;

    const OutputScene wire = make_wire_copy(scene);

    for (const auto& led : wire.leds) EXPECT_EQ(led.brightness, c.wire_brightness);
    EXPECT_EQ(wire.buzzer.segments.at(0).volume, c.wire_volume);
    EXPECT_EQ(wire.buzzer.segments.at(0).frequency_hz, c.segment.frequency_hz);
    EXPECT_EQ(wire.buzzer.segments.at(0).duration_ms, c.segment.duration_ms);
    EXPECT_EQ(scene, original);
  }
}

// The engine task and resync log a rejection by the light and go on; a preview reports it.
TEST(EngineTest, RejectedScenesAreLoggedAndOnlyPreviewsFail) {
  struct Case {
    const char* name;
    protocol::Bytes answer;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"a one-byte answer", {0x04}, std::nullopt},
      {"accepted", {0x00, 0x00, 0x00, 0x00}, std::nullopt},
      {"busy", {0x04, 0x00, 0x00, 0x00}, "SET_SCENE 被设备拒绝: BUSY"},
      {"an unknown result", {0x08, 0x00, 0x00, 0x00}, "SET_SCENE 被设备拒绝: UNKNOWN(0x08)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    test_support::LogCapture capture;
    load_theme(*rig.shared, "default");
    rig.light->answer(kSetScene, c.answer);

    ASSERT_TRUE(process_event(*rig.shared, "codex", "ERROR", std::nullopt, std::nullopt));
    ASSERT_TRUE(rig.light->wait_for_writes(1, kPatience));
    const auto resynced = rig.runtime.run(rig.engine.resync());
    const auto previewed = rig.runtime.run(rig.engine.preview("ERROR"));

    EXPECT_TRUE(resynced);
    if (c.warning) {
      ASSERT_FALSE(previewed);
      EXPECT_EQ(previewed.error().display(), *c.warning);
      // The engine task logs its line once it has taken the answer, on a thread of its own.
      ASSERT_TRUE(capture.wait_for_count(Level::Warn, 3, kPatience));
      const auto warnings = capture.messages(Level::Warn);
      EXPECT_EQ(warnings, std::vector<std::string>(3, *c.warning));
      for (const auto& record : capture.records()) {
        if (record.level == Level::Warn) {
          EXPECT_EQ(record.field("wire_scene"),
                    protocol::debug_string(make_wire_copy(builtin_scene("default", "ERROR"))));
        }
      }
    } else {
      EXPECT_TRUE(previewed);
      EXPECT_TRUE(capture.messages(Level::Warn).empty());
    }
    EXPECT_TRUE(capture.messages(Level::Error).empty());
  }
}

// Without a usable light every queued scene is consumed at once with one ERROR line, in order.
TEST(EngineTest, QueuedScenesFailOneByOneWithoutALight) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<transport::TransportIo>()> link;
    const char* line;
  };
  const Case cases[] = {
      {"no light attached", [] { return ble::DeviceIo::create(10ms); },
       "SCENE 下发失败: 传输错误: IO 错误: 设备未连接"},
      {"the link has closed",
       [] {
         auto light = FakeLightIo::create();
         light->close();
         return light;
       },
       "SCENE 下发失败: 传输错误: 传输通道关闭"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    Rig rig(c.link());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.shared->send_outbound(OutputScene{}));

    ASSERT_TRUE(capture.wait_for_count(Level::Error, 3, kPatience));
    EXPECT_EQ(capture.messages(Level::Error), std::vector<std::string>(3, c.line));
    EXPECT_TRUE(capture.messages(Level::Warn).empty());
  }
}

TEST(EngineTest, PreviewPlaysAStateWithoutTouchingTheBusinessState) {
  struct Case {
    const char* name;
    const char* active_theme;  // nullptr: none loaded
    const char* state;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a mapped state", "neon", "WORKING", std::nullopt},
      {"a state the theme does not map", "default", "IDLE", "主题错误: 状态未映射: IDLE"},
      {"no theme loaded", nullptr, "WORKING", "状态错误: 未加载主题"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.active_theme) load_theme(*rig.shared, c.active_theme);

    const auto previewed = rig.runtime.run(rig.engine.preview(c.state));

    EXPECT_EQ(current_state(*rig.shared), "IDLE");
    if (c.error) {
      ASSERT_FALSE(previewed);
      EXPECT_EQ(previewed.error().display(), *c.error);
      EXPECT_EQ(rig.light->write_count(), 0u);
    } else {
      ASSERT_TRUE(previewed);
      EXPECT_EQ(sent_scenes(*rig.light),
                std::vector<protocol::Bytes>{on_the_wire(builtin_scene(c.active_theme, c.state))});
    }
  }
}

TEST(EngineTest, PreviewOfAnUnsavedThemeValidatesItFirst) {
  Rig rig;
  load_theme(*rig.shared, "default");
  auto draft = *theme::load_builtin("nature");

  ASSERT_TRUE(rig.runtime.run(rig.engine.preview_theme(draft, "SUCCESS")));
  EXPECT_EQ(sent_scenes(*rig.light),
            std::vector<protocol::Bytes>{on_the_wire(builtin_scene("nature", "SUCCESS"))});

  draft.scenes.clear();  // its states now name scenes that do not exist
  const auto refused = rig.runtime.run(rig.engine.preview_theme(draft, "SUCCESS"));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<EngineError::Theme>(refused.error().kind));
  EXPECT_EQ(rig.light->write_count(), 1u);
}

TEST(EngineTest, ResetOutputsResetsTheStateWhateverTheLightSays) {
  struct Case {
    const char* name;
    bool light_attached;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"light attached", true, std::nullopt},
      {"no light attached", false, "传输错误: IO 错误: 设备未连接"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = ble::DeviceIo::create(10ms);
    Rig rig(holder);
    if (c.light_attached) rig.runtime.run(holder->set(rig.light));
    load_theme(*rig.shared, "default");
    ASSERT_TRUE(process_event(*rig.shared, "codex", "WORKING", std::nullopt, std::nullopt));

    const auto reset = rig.runtime.run(rig.engine.reset_outputs());

    EXPECT_EQ(current_state(*rig.shared), "IDLE");
    if (c.error) {
      ASSERT_FALSE(reset);
      EXPECT_EQ(reset.error().display(), *c.error);
    } else {
      ASSERT_TRUE(reset);
      // The WORKING scene may go out before or after the reset; exactly one reset went out.
      std::vector<protocol::Frame> resets;
      for (const auto& frame : rig.light->written()) {
        if (frame.cmd == protocol::cmd::kResetOutputs) resets.push_back(frame);
      }
      ASSERT_EQ(resets.size(), 1u);
      EXPECT_TRUE(resets.front().payload.empty());
    }
  }
}

TEST(EngineTest, ResyncSendsTheCurrentStatesScene) {
  Rig rig;
  load_theme(*rig.shared, "focus");
  ASSERT_TRUE(process_event(*rig.shared, "codex", "SUCCESS", std::nullopt, std::nullopt));
  ASSERT_TRUE(rig.light->wait_for_writes(1, kPatience));

  ASSERT_TRUE(rig.runtime.run(rig.engine.resync()));

  const auto success = on_the_wire(builtin_scene("focus", "SUCCESS"));
  EXPECT_EQ(sent_scenes(*rig.light), (std::vector<protocol::Bytes>{success, success}));
}

// A preview queued while a scene is in flight goes out right after it, before scenes that were
// queued for the engine task in the meantime; nothing overtakes the request in flight.
TEST(EngineTest, PreviewsInterleaveWithQueuedScenesAtRequestBoundaries) {
  asio::io_context io;
  auto shared = make_shared_state();
  auto light = FakeLightIo::create();
  Engine engine(io.get_executor(), shared, light, 2s);
  load_theme(*shared, "default");
  light->hold_writes();

  ASSERT_TRUE(process_event(*shared, "codex", "WORKING", std::nullopt, std::nullopt));
  settle(io);
  ASSERT_EQ(light->write_count(), 1u);  // WORKING is in flight

  std::optional<Result<void, EngineError>> previewed;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { previewed = co_await engine.preview("WAITING"); },
      asio::detached);
  settle(io);
  ASSERT_TRUE(process_event(*shared, "codex", "ERROR", std::nullopt, std::nullopt));
  ASSERT_TRUE(process_event(*shared, "claude-code", "SUCCESS", std::nullopt, std::nullopt));
  settle(io);

  light->release_writes();
  for (int round = 0; round < 1000 && light->write_count() < 4; ++round) settle(io);

  EXPECT_EQ(sent_scenes(*light), (std::vector<protocol::Bytes>{
                                     on_the_wire(builtin_scene("default", "WORKING")),
                                     on_the_wire(builtin_scene("default", "WAITING")),
                                     on_the_wire(builtin_scene("default", "ERROR")),
                                     on_the_wire(builtin_scene("default", "SUCCESS")),
                                 }));
  ASSERT_TRUE(previewed);
  EXPECT_TRUE(*previewed);
}

// Agents posting at the same moment: whatever the interleaving, the last scene the light gets is
// the scene of the state that won the arbiter.
TEST(EngineTest, ConcurrentEventsNeverLeaveTheLightOnAStaleState) {
  Rig rig;
  load_theme(*rig.shared, "default");
  const std::vector<std::string> states = {"WORKING", "WAITING", "SUCCESS", "ERROR"};
  constexpr int kAgents = 4;
  constexpr int kRounds = 150;
  std::size_t queued = 0;

  for (int round = 0; round < kRounds; ++round) {
    std::barrier start(kAgents);
    std::atomic<int> changes = 0;
    std::vector<std::thread> agents;
    for (int agent = 0; agent < kAgents; ++agent) {
      agents.emplace_back([&, agent] {
        const std::string source = "agent-" + std::to_string(agent);
        const std::string& state = states[(agent + round) % states.size()];
        start.arrive_and_wait();
        auto changed = process_event(*rig.shared, source, state, std::nullopt, std::nullopt);
        ASSERT_TRUE(changed);
        if (*changed) ++changes;
      });
    }
    for (auto& agent : agents) agent.join();
    queued += changes;

    ASSERT_TRUE(rig.light->wait_for_writes(queued, kPatience));
    const auto final_scene = compile_current(*rig.shared);
    ASSERT_TRUE(final_scene);
    ASSERT_EQ(sent_scenes(*rig.light).back(), on_the_wire(*final_scene))
        << "round " << round << " ended on " << current_state(*rig.shared);
  }
}

// Makes a member lock of the shared state report itself broken, as after a holder failed inside it.
template <typename T>
void break_lock(async::Guarded<T>& lock) {
  try {
    ignore_result(lock.write([](T&) -> int { throw std::runtime_error("holder failed"); }),
                  "the section throws");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(lock.is_poisoned());
}

TEST(EngineTest, EventProcessingReportsBrokenLocksAndAClosedQueue) {
  struct Case {
    const char* name;
    void (*spoil)(SharedState&);
    const char* error;
    const char* state_after;
  };
  const Case cases[] = {
      {"theme lock broken", [](SharedState& s) { break_lock(s.theme); }, "状态错误: theme 锁失败",
       nullptr},
      {"arbiter lock broken", [](SharedState& s) { break_lock(s.arbiter); },
       "状态错误: arbiter 锁失败", nullptr},
      // The business state keeps its change even though its scene cannot be queued.
      {"scene queue without receiver", [](SharedState& s) { (void)s.outbound_rx(); },
       "状态错误: outbound 队列已关闭", "WORKING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = make_shared_state();
    load_theme(*shared, "default");
    c.spoil(*shared);

    const auto changed = process_event(*shared, "codex", "WORKING", std::nullopt, std::nullopt);

    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), c.error);
    if (c.state_after) {
      EXPECT_EQ(current_state(*shared), c.state_after);
    }
  }
}

TEST(EngineTest, DirectOperationsReportBrokenLocksAndSendNothing) {
  struct Case {
    const char* name;
    void (*spoil)(SharedState&);
    asio::awaitable<Result<void, EngineError>> (*operate)(const Engine&);
    const char* error;
  };
  const Case cases[] = {
      {"preview, theme lock broken", [](SharedState& s) { break_lock(s.theme); },
       [](const Engine& e) { return e.preview("WORKING"); }, "状态错误: theme 锁失败"},
      {"resync, arbiter lock broken", [](SharedState& s) { break_lock(s.arbiter); },
       [](const Engine& e) { return e.resync(); }, "状态错误: arbiter 锁失败"},
      {"reset, arbiter lock broken", [](SharedState& s) { break_lock(s.arbiter); },
       [](const Engine& e) { return e.reset_outputs(); }, "状态错误: arbiter 锁失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    load_theme(*rig.shared, "default");
    c.spoil(*rig.shared);

    const auto outcome = rig.runtime.run(c.operate(rig.engine));

    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), c.error);
    EXPECT_EQ(rig.light->write_count(), 0u);
  }
}

TEST(EngineErrorTest, DisplaysItsFixedTexts) {
  struct Case {
    EngineError error;
    const char* text;
  };
  const Case cases[] = {
      {EngineError::theme(theme::ThemeError::unmapped("IDLE")), "主题错误: 状态未映射: IDLE"},
      {EngineError::state(kArbiterLockBroken), "状态错误: arbiter 锁失败"},
      {EngineError::transport(transport::TransportError::timeout()), "传输错误: 应答超时"},
      {EngineError::rejected(protocol::ResultCode::from_byte(4)), "SET_SCENE 被设备拒绝: BUSY"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

}  // namespace
}  // namespace halvex_core::engine
