// The hook API end to end: the harness process (the core wired as the application wires it) with a
// simulated light on a private D-Bus; a state posted over HTTP reaches the light as SET_SCENE.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/light_sim_fixture.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"

namespace halvex_core {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::LightSim;

constexpr const char* kLight = "AA:BB:CC:DD:EE:01";
constexpr const char* kToken = "e2e-token";

TEST(HookEndToEnd, APostedStateReachesTheSimulatedLightAsItsThemesScene) {
  auto sim = LightSim::start();
  ASSERT_TRUE(sim.has_value()) << sim.error();
  (*sim)->add_light(kLight, {.name = "Brisolt-E2E1"});
  const auto home =
      std::filesystem::temp_directory_path() / ("hook-e2e-" + std::to_string(::getpid()));
  const std::uint16_t port = test_support::find_free_ports();

  auto harness = ChildProcess::start(
      {HALVEX_HOOK_HARNESS_PATH, "--port", std::to_string(port), "--token", kToken, "--home",
       home.string(), "--bus", (*sim)->bus_address(), "--device", LightSim::identifier(kLight)});
  ASSERT_NE(harness, nullptr);
  const auto listening = harness->next_line();
  ASSERT_TRUE(listening.has_value());
  ASSERT_TRUE(listening->starts_with("listening on 127.0.0.1:")) << *listening;
  const auto bound =
      static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
  EXPECT_GE(bound, port);
  const auto connected = harness->next_line();
  ASSERT_TRUE(connected.has_value());
  ASSERT_TRUE(connected->starts_with("light connected: ")) << *connected;
  (*sim)->clear_records(kLight);

  struct Case {
    const char* state;
    bool applied;
  };
  const auto theme = theme::load_builtin("default");
  ASSERT_TRUE(theme.has_value());
  std::size_t scenes = 0;
  for (const Case c : {Case{"WORKING", true}, Case{"WORKING", false}, Case{"SUCCESS", true}}) {
    SCOPED_TRACE(c.state);
    const auto answer = test_support::http_call(
        bound,
        {"POST",
         "/hook",
         {{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kToken}},
         nlohmann::json{{"source", "codex"}, {"event", "state_change"}, {"state", c.state}}
             .dump()});
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200U) << answer->body;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["applied"], c.applied);
    if (!c.applied) continue;

    ++scenes;
    std::vector<test_support::SimFrame> received;
    for (int i = 0; i < 500 && received.size() < scenes; ++i) {
      received = (*sim)->received(kLight);
      if (received.size() < scenes) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(received.size(), scenes);
    EXPECT_EQ(received.back().cmd, protocol::cmd::kSetScene);
    const auto compiled = theme::compile_state(*theme, c.state);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(received.back().payload, engine::make_wire_copy(*compiled).encode_data());
  }

  // The status shows the light and the state.
  const auto status =
      test_support::http_call(bound, test_support::request_to("GET", "/api/status"));
  ASSERT_TRUE(status.has_value());
  const auto snapshot = nlohmann::json::parse(status->body);
  EXPECT_EQ(snapshot["device"]["connected"], true);
  EXPECT_EQ(snapshot["device"]["name"], "Brisolt-E2E1");
  EXPECT_EQ(snapshot["business"]["state"], "SUCCESS");

  EXPECT_EQ(harness->terminate(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace halvex_core
