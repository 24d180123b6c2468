#pragma once
// A test application for the command bodies, with what their tests keep asking of it: running a
// task on its runtime, a fake light in the device holder, stored theme files, poisoned locks.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "commands/app_error.hpp"
#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/fake_light_io.hpp"
#include "support/poisoned_lock.hpp"
#include "support/test_app.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {

using halvex_core::Result;

// Readable failures: an AppError by its debug form, a result by its value or its error.
inline void PrintTo(const AppError& error, std::ostream* out) {
  *out << error.debug();
}
inline void PrintTo(const std::unexpected<AppError>& error, std::ostream* out) {
  *out << "error " << error.error().debug();
}
template <typename T>
void PrintTo(const Result<T, AppError>& result, std::ostream* out) {
  if (!result) {
    *out << "error " << result.error().debug();
  } else if constexpr (std::is_void_v<T>) {
    *out << "success";
  } else {
    *out << ::testing::PrintToString(*result);
  }
}

}  // namespace halvex_lib::commands

namespace halvex_lib::commands::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using halvex_core::test_support::FakeLightIo;
using test_support::TestApp;
using test_support::TestAppOptions;

// A small valid theme document named `name` that maps WORKING only.
inline std::string theme_text(std::string_view name, std::string_view colour = "#0000FF") {
  return fmt::format(
      R"({{"theme":{{"name":"{}","version":1}},"scenes":{{"wave":{{"leds":[{{"curve":"CONSTANT","high":"{}","brightness":50}},null,null],"buzzer":null}}}},"states":{{"WORKING":{{"scene":"wave"}}}}}})",
      name, colour);
}

// The SET_SCENE payload the light gets for `state` under the theme document `text`; the blank
// scene's when the theme has no entry for it.
inline halvex_core::protocol::Bytes wire_scene(std::string_view text, std::string_view state) {
  auto theme = halvex_core::theme::load(text);
  EXPECT_TRUE(theme);
  auto scene = halvex_core::theme::compile_state(*theme, state);
  if (!scene) return halvex_core::engine::make_wire_copy({}).encode_data();
  return halvex_core::engine::make_wire_copy(*scene).encode_data();
}

using halvex_core::test_support::poison;

class CommandRig {
 public:
  explicit CommandRig(TestAppOptions options = {}) : m_app(std::move(options)) {}

  TestApp& test() { return m_app; }
  AppHandle& app() { return *m_app.handle; }
  std::shared_ptr<AppHandle> handle() { return m_app.handle; }
  AppState& state() { return m_app.handle->state(); }

  // Runs the task on the application's runtime and returns its result.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(m_app.runtime->executor(), std::move(task), asio::use_future);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("task did not finish in time");
    }
    return done.get();
  }

  // Puts a fake light into the device holder, as an attach does.
  std::shared_ptr<FakeLightIo> attach_light() {
    auto light = FakeLightIo::create();
    run(state().device_io->set(light));
    return light;
  }

  fs::path data_home() const { return m_app.home.data_home(); }
  fs::path themes_dir() const { return data_home() / "themes"; }
  fs::path theme_path(std::string_view name) const {
    return themes_dir() / (std::string(name) + ".halvex-theme.json");
  }
  void store_theme(std::string_view name, std::string_view text) {
    fs::create_directories(themes_dir());
    test_support::write_file(theme_path(name), text);
  }
  fs::path config_path() const { return data_home() / "config.json"; }

  halvex_core::config::AppConfig config() { return state().config.get().value(); }
  std::string theme_name() { return state().shared->theme_name.get().value(); }
  std::string business_state() {
    return state()
        .shared->arbiter.read([](const auto& arbiter) { return arbiter.current().state; })
        .value();
  }

 private:
  TestApp m_app;
};

}  // namespace halvex_lib::commands::testing
