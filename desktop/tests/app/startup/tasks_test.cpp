// The two background tasks on a small runtime: the business-state forwarder with a shortened
// period and a clock stepped by hand, and the hook-server task on free ports.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app_info.hpp"
#include "app/forwarder.hpp"
#include "app/hook_server_task.hpp"
#include "arbiter/arbiter.hpp"
#include "async/spawn.hpp"
#include "engine/engine.hpp"
#include "startup_fakes.hpp"
#include "storage/runtime_file.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/poisoned_lock.hpp"
#include "support/test_app.hpp"
#include "theme/builtin.hpp"

namespace halvex_lib {
namespace {

namespace fs = std::filesystem;
using halvex_core::arbiter::Arbiter;
using halvex_core::arbiter::BusinessState;
using halvex_core::logging::Level;
using halvex_core::test_support::find_free_ports;
using halvex_core::test_support::LogCapture;
using halvex_core::test_support::poison;
using halvex_core::test_support::PortBlocker;
using test_support::Lines;
using test_support::ManualClock;
using test_support::TestApp;
using test_support::TestAppOptions;

constexpr halvex_core::logging::Logger test_log{"halvex_lib::test"};
// The expectations below spell this number out inside JSON text (1800000000100 is kStart + 100),
// so changing it means changing those literals too.
constexpr std::uint64_t kStart = 1'800'000'000'000;

// A handle without an engine, so that queued scenes stay in the queue, whose shared state reads
// a clock the test steps.
class Forwarder : public ::testing::Test {
 protected:
  // Static because it runs in app's initializer, while the fixture is still being built. The 1 ms
  // period lets twenty passes go by quickly in real time, while the time the passes see moves only
  // through clock.set().
  static TestAppOptions options(ManualClock& clock) {
    TestAppOptions o;
    o.timings.forwarder_period = std::chrono::milliseconds(1);
    o.clock = [&clock] { return clock.read(); };
    o.with_engine = false;
    return o;
  }

  // Returns at once; the forwarder then runs on the app's executor alongside the test body.
  // Whatever its first pass must find, such as a theme or a poisoned lock, has to be in place
  // before this call.
  void start_forwarder() {
    halvex_core::async::spawn_logged(app.app().executor(),
                                     forward_business_state(app.handle, app.app().state().shared),
                                     test_log, "forwarder under test");
  }

  std::vector<std::string> announced() { return app.events->payloads("business-state-changed"); }

  // Lets the forwarder make some more passes (each reads the clock once).
  void let_passes_go_by() { clock.wait_for_more_reads(20); }

  // Must stay above app: app's options hold a reference to this clock, so it has to be built
  // before app and destroyed after it.
  ManualClock clock{kStart};
  TestApp app{options(clock)};
  halvex_core::hook_server::SharedState& shared = *app.app().state().shared;
};

// Waiting for one event would not show a second one coming later, so twenty more passes go by
// before the whole list is compared.
TEST_F(Forwarder, AnnouncesAStateThatNeverChangesOnce) {
  start_forwarder();
  app.events->wait_for_count(1);
  let_passes_go_by();
  EXPECT_EQ(announced(), std::vector<std::string>{
                             halvex_core::arbiter::to_json_string(BusinessState::idle(kStart))});
  EXPECT_EQ(app.tray->updates(), std::vector<std::string>{"status:当前状态：IDLE"});
}

TEST_F(Forwarder, AnnouncesAStateAgainWhenOnlyItsTimeIsRenewed) {
  start_forwarder();
  app.events->wait_for_count(1);
  // Resets the arbiter directly and leaves the clock at kStart, so the state is IDLE before and
  // after and just its time moves, from kStart to kStart + 7. A forwarder comparing state names
  // alone would miss this.
  ASSERT_TRUE(shared.arbiter.write([](Arbiter& a) { a.reset(kStart + 7); }).has_value());
  app.events->wait_for_count(2);
  let_passes_go_by();
  EXPECT_EQ(announced(), (std::vector<std::string>{
                             halvex_core::arbiter::to_json_string(BusinessState::idle(kStart)),
                             halvex_core::arbiter::to_json_string(BusinessState::idle(kStart + 7)),
                         }));
}

TEST_F(Forwarder, AnnouncesTheEndOfAHoldWithoutSendingAScene) {
  auto minimal = halvex_core::theme::load_builtin("minimal");  // holds SUCCESS for 5 s
  ASSERT_TRUE(minimal);
  ASSERT_TRUE(shared.theme.set(std::make_shared<const halvex_core::theme::ThemeFile>(*minimal))
                  .has_value());
  // Taken before the event is processed, so that the scene it queues can be counted at the end.
  auto scenes = shared.outbound_rx();
  start_forwarder();
  app.events->wait_for_count(1);

  // The clock moves before the event because the event is stamped with its reading: SUCCESS begins
  // at kStart + 100 and, held for 5000 ms, lasts until kStart + 5'100. Those are the since_ms and
  // hold_until_ms expected below.
  clock.set(kStart + 100);
  ASSERT_TRUE(
      halvex_core::engine::process_event(shared, "codex", "SUCCESS", "s-1", std::nullopt).value());
  app.events->wait_for_count(2);
  let_passes_go_by();
  EXPECT_EQ(announced().size(), 2U) << "a held state is not announced again while it holds";

  // Exactly the end of the hold, not a millisecond past it: a hold is over as soon as the clock
  // equals hold_until_ms. No event arrives here, so the third announcement comes from the
  // forwarder's own pass.
  clock.set(kStart + 5'100);
  app.events->wait_for_count(3);
  let_passes_go_by();
  const auto payloads = announced();
  ASSERT_EQ(payloads.size(), 3U);
  // Compared as parsed JSON, so key order does not matter for this payload.
  EXPECT_EQ(
      nlohmann::json::parse(payloads[1]),
      nlohmann::json::parse(
          R"({"state":"SUCCESS","source":"codex","session":"s-1","since_ms":1800000000100,"hold_until_ms":1800000005100})"));
  EXPECT_EQ(payloads[2], halvex_core::arbiter::to_json_string(BusinessState::idle(kStart + 5'100)));
  EXPECT_EQ(app.tray->updates(),
            (std::vector<std::string>{"status:当前状态：IDLE", "status:当前状态：SUCCESS",
                                      "status:当前状态：IDLE"}));
  // The event's own scene only: the fall-back to IDLE queued nothing.
  EXPECT_TRUE(scenes.try_receive().has_value());
  EXPECT_FALSE(scenes.try_receive().has_value());
}

TEST_F(Forwarder, SkipsEveryPassWhileTheArbiterLockIsBroken) {
  // Poisoned before the start, since a pass that got in first would announce IDLE and fail the
  // test. The wait that follows also proves the loop survives: it throws if the clock is no longer
  // being read.
  poison(shared.arbiter);
  start_forwarder();
  let_passes_go_by();
  EXPECT_TRUE(app.events->events().empty());
  EXPECT_TRUE(app.tray->updates().empty());
}

// The hook-server task against ports the test holds.
class HookServerTask : public ::testing::Test {
 protected:
  // Blocks until the start-up task has ended and rethrows what the task threw. The server it
  // started keeps serving afterwards, which is why the tests can still send requests.
  void run_task(std::uint16_t preferred) {
    test_support::run_to_end(app.app().executor(), start_hook_server(app.handle, preferred,
                                                                     [this](std::string_view line) {
                                                                       console.add(line);
                                                                     }));
  }

  nlohmann::json runtime_file() const {
    return nlohmann::json::parse(test_support::read_file(app.home.data_home() / "runtime.json"));
  }

  // The task's own records ("LEVEL message"), apart from the server's.
  std::vector<std::string> task_records() const {
    // The target has to match exactly, so records under a longer name such as "halvex_lib::test"
    // are left out too.
    std::vector<std::string> ours;
    for (const auto& r : logs.records()) {
      if (r.target == "halvex_lib") {
        ours.push_back(fmt::format("{} {}", halvex_core::logging::to_string(r.level), r.message));
      }
    }
    return ours;
  }

  // This and console come before app so that both still exist while app is torn down; the task's
  // callback writes into console.
  LogCapture logs;
  Lines console;
  TestApp app;
};

TEST_F(HookServerTask, TakesTheNextPortWhenThePreferredOneIsTaken) {
  // Asks for a run of ports, not one, because the port after the blocked one must be free as well.
  const std::uint16_t first = find_free_ports(12);
  PortBlocker blocker(first);
  // Without this check a blocker that failed to take the port would leave the preferred port open,
  // and the test would fail for a misleading reason.
  ASSERT_TRUE(blocker.holds());
  run_task(first);

  const std::uint16_t bound = first + 1;
  EXPECT_EQ(app.app().state().shared->port.get().value(), bound);
  EXPECT_EQ(app.app().hook_port(), std::optional<std::uint16_t>(bound));
  const auto file = runtime_file();
  EXPECT_EQ(file["transport"]["port"], bound);
  EXPECT_EQ(file["authToken"], "test-token");
  EXPECT_EQ(file["desktopVersion"], std::string(kAppVersion));
  EXPECT_EQ(task_records(),
            std::vector<std::string>{fmt::format("INFO hook server 127.0.0.1:{}", bound)});
  EXPECT_TRUE(console.get().empty());
  // Two optionals are nested here: the outer one is empty when the lock could not be had, the
  // inner one when no server is registered. The guard is held to the end of the test, so the
  // request below is answered while this lock is taken.
  const auto registered = app.app().state().hook_server.try_lock();
  ASSERT_TRUE(registered.has_value());
  ASSERT_TRUE(registered->operator*().has_value());
  EXPECT_EQ((**registered)->port, bound);

  // The token in runtime.json opens the API.
  auto request = halvex_core::test_support::HttpRequest{
      "POST",
      "/hook",
      {{"Content-Type", "application/json"},
       {"Authorization", "Bearer " + file["authToken"].get<std::string>()}},
      R"({"source":"codex","event":"state_change","state":"WORKING"})"};
  const auto answer = halvex_core::test_support::http_call(bound, request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200U);
}

TEST_F(HookServerTask, WithEveryPortTakenSaysSoAndWritesNoRuntimeFile) {
  // The task tries the preferred port and the ten after it, so eleven must be blocked: with 40000
  // preferred, 40000 to 40010.
  const std::uint16_t first = find_free_ports(11);
  std::vector<PortBlocker> blockers;
  for (std::uint16_t p = first; p < first + 11; ++p) {
    // The vector keeps each blocker alive, and its port taken, until the test ends.
    blockers.emplace_back(p);
    ASSERT_TRUE(blockers.back().holds());
  }
  run_task(first);

  EXPECT_EQ(console.get(), std::vector<std::string>{fmt::format(
                               "hook server 启动失败: 端口 {}~{} 全部被占用", first, first + 10)});
  EXPECT_FALSE(fs::exists(app.home.data_home() / "runtime.json"));
  EXPECT_EQ(app.app().hook_port(), std::nullopt);
  // With nothing bound, the shared port keeps the default it started with.
  EXPECT_EQ(app.app().state().shared->port.get().value(), halvex_core::hook_server::kDefaultPort);
  EXPECT_TRUE(task_records().empty());
}

TEST_F(HookServerTask, AnUnwritableRuntimeFileIsLoggedAndTheServerRunsOn) {
  // A directory standing where the file should go makes the write fail with EISDIR, 21 on Linux,
  // whatever rights the test runs with. The order of the records below shows that the write is
  // tried before the server is reported.
  fs::create_directories(app.home.data_home() / "runtime.json");
  const std::uint16_t port = find_free_ports(1);
  run_task(port);

  EXPECT_EQ(task_records(), (std::vector<std::string>{
                                "ERROR 写入 Adapter runtime 失败: Is a directory (os error 21)",
                                fmt::format("INFO hook server 127.0.0.1:{}", port),
                            }));
  EXPECT_EQ(app.app().hook_port(), std::optional<std::uint16_t>(port));
  const auto health = halvex_core::test_support::http_call(
      port, halvex_core::test_support::request_to("GET", "/api/status"));
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200U);
}

TEST_F(HookServerTask, WritesAnEmptyTokenWhenTheTokenLockIsBroken) {
  // The broken lock does not stop the write: the file still appears, with an empty authToken.
  poison(app.app().state().runtime_token);
  run_task(find_free_ports(1));
  EXPECT_EQ(runtime_file()["authToken"], "");
}

TEST_F(HookServerTask, ASecondServerIsStoppedAndTheFirstStaysRegistered) {
  const std::uint16_t first = find_free_ports(1);
  run_task(first);
  // Looked up after the first server is listening, so the search cannot hand back the port that
  // server holds.
  const std::uint16_t second = find_free_ports(1);
  run_task(second);

  // The first server owns the registration, and the second run replaces neither that nor the port
  // in runtime.json.
  EXPECT_EQ(app.app().hook_port(), std::optional<std::uint16_t>(first));
  EXPECT_EQ(runtime_file()["transport"]["port"], first);
  EXPECT_EQ(task_records(),
            std::vector<std::string>{fmt::format("INFO hook server 127.0.0.1:{}", first)})
      << "the stopped server leaves no record of its own";
  // The second listener goes away once its task has seen the stop.
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  // The stop takes effect some time after run_task returns, so the port is probed until a
  // connection fails. The deadline turns a listener that never closes into a failure instead of an
  // endless loop.
  while (
      halvex_core::test_support::HttpConnection(second, std::chrono::milliseconds(200)).is_open()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second server still accepts";
    std::this_thread::yield();
  }
  EXPECT_TRUE(halvex_core::test_support::HttpConnection(first).is_open());
}

}  // namespace
}  // namespace halvex_lib
