// A state posted to the hook API travels through the engine to the light: an in-memory light here
// (the simulated light over D-Bus is in the hook_e2e suite).

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"
#include "support/fake_light_io.hpp"
#include "support/http_client.hpp"
#include "support/test_runtime.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"

namespace halvex_core::hook_server {
namespace {

using namespace std::chrono_literals;

TEST(HookEventToLight, APostedStateReachesTheLightAsItsThemesScene) {
  test_support::ThreadedRuntime runtime;
  auto shared = SharedState::create("0.5.6", [] { return std::uint64_t{1'000}; });
  auto theme = theme::load_builtin("default");
  ASSERT_TRUE(theme.has_value());
  ASSERT_TRUE(shared->theme.set(std::make_shared<const theme::ThemeFile>(*theme)).has_value());
  ASSERT_TRUE(shared->token.set("t0ken").has_value());
  auto light = test_support::FakeLightIo::create();
  const engine::Engine engine(runtime.executor(), shared, light);
  auto server = runtime.run(serve(shared, test_support::find_free_ports()));
  ASSERT_TRUE(server.has_value()) << server.error().display();

  struct Case {
    const char* state;
    bool applied;
  };
  // A mapped state, the same again (nothing sent), another mapped state, and one the theme does
  // not map (the all-off scene).
  const Case cases[] = {{"WORKING", true}, {"WORKING", false}, {"ERROR", true}, {"IDLE", true}};
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    const auto response = test_support::http_call(
        server->port,
        {"POST",
         "/hook",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0ken"}},
         nlohmann::json{{"source", "codex"}, {"event", "state_change"}, {"state", c.state}}
             .dump()});
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->status, 200U) << response->body;
    EXPECT_EQ(nlohmann::json::parse(response->body)["applied"], c.applied);
    if (!c.applied) continue;

    ASSERT_TRUE(light->wait_for_writes(++sent, 10s));
    const auto frame = light->written().back();
    EXPECT_EQ(frame.cmd, protocol::cmd::kSetScene);
    const auto compiled = theme::compile_state(*theme, c.state);
    const protocol::OutputScene scene = compiled ? *compiled : protocol::OutputScene{};
    EXPECT_EQ(frame.payload, engine::make_wire_copy(scene).encode_data());
  }
  // The repeated event sent nothing, and nothing else arrives.
  EXPECT_FALSE(light->wait_for_writes(sent + 1, 200ms));
  std::move(*server).stop();
}

}  // namespace
}  // namespace halvex_core::hook_server
