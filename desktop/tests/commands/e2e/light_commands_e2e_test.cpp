// Preview and reset through the production BLE link to a simulated light on a private bus.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "ble/ble_io.hpp"
#include "ble/discovery.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/light_sim_fixture.hpp"
#include "support/test_app.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"

namespace halvex_lib::commands {
namespace {

namespace asio = boost::asio;
namespace ble = halvex_core::ble;
namespace cmd = halvex_core::protocol::cmd;
using halvex_core::test_support::LightSim;
using halvex_core::test_support::SimResponse;

constexpr const char* kLight = "AA:BB:CC:DD:EE:01";

template <typename T>
T run(test_support::TestApp& app, asio::awaitable<T> task) {
  auto done = asio::co_spawn(app.runtime->executor(), std::move(task), asio::use_future);
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("task did not finish in time");
  }
  return done.get();
}

// Connects the light through BlueZ and puts the link into the device holder, as an attach does.
asio::awaitable<std::optional<std::string>> attach(std::shared_ptr<AppHandle> app,
                                                   std::string address) {
  auto adapter = co_await ble::default_adapter();
  if (!adapter) co_return adapter.error().display();
  auto located = co_await ble::connect_to_address(*adapter, std::move(address));
  if (!located) co_return located.error().display();
  auto connected = co_await ble::BleIo::connect(*adapter, located->peripheral);
  if (!connected) co_return connected.error().display();
  co_await app->state().device_io->set(connected->io);
  co_return std::nullopt;
}

std::vector<std::vector<std::uint8_t>> payloads_of(LightSim& sim, std::uint8_t command) {
  std::vector<std::vector<std::uint8_t>> payloads;
  for (const auto& frame : sim.received(kLight)) {
    if (frame.cmd == command) payloads.push_back(frame.payload);
  }
  return payloads;
}

TEST(LightCommandsEndToEnd, PreviewAndResetReachTheLightAndARejectionIsAnError) {
  auto started = LightSim::start();
  ASSERT_TRUE(started.has_value()) << started.error();
  std::unique_ptr<LightSim> sim = std::move(*started);
  sim->add_light(kLight, {.name = "Brisolt-01"});
  {
    // The application (its runtime and the link's bus connection) goes before the bus does.
    test_support::TestApp app;
    ASSERT_TRUE(set_active_theme(*app.handle, "neon"));
    const auto attached = run(app, attach(app.handle, LightSim::identifier(kLight)));
    ASSERT_EQ(attached, std::nullopt) << *attached;
    sim->clear_records(kLight);

    const auto played = run(app, preview_scene(app.handle, "WORKING", std::nullopt));
    ASSERT_TRUE(played) << played.error().debug();
    const auto neon = halvex_core::theme::load_builtin("neon");
    const auto scene = halvex_core::theme::compile_state(*neon, "WORKING");
    const std::vector<std::vector<std::uint8_t>> scenes{
        halvex_core::engine::make_wire_copy(*scene).encode_data()};
    EXPECT_EQ(payloads_of(*sim, cmd::kSetScene), scenes);

    sim->set_response(kLight, cmd::kSetScene,
                      {.mode = SimResponse::Mode::Reject, .result = 3, .count = 1});
    EXPECT_EQ(run(app, preview_scene(app.handle, "WORKING", std::nullopt)),
              std::unexpected(internal("SET_SCENE 被设备拒绝: UNSUPPORTED_COMMAND")));

    ASSERT_EQ(trigger_state(*app.handle->state().shared, "WORKING"), true);
    const auto reset = run(app, reset_outputs(app.handle));
    ASSERT_TRUE(reset) << reset.error().debug();
    EXPECT_EQ(payloads_of(*sim, cmd::kResetOutputs).size(), 1U);
    EXPECT_EQ(app.events->payloads("business-state-changed"),
              std::vector<std::string>{R"({"state":"IDLE"})"});
  }
}

}  // namespace
}  // namespace halvex_lib::commands
