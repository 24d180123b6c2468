#pragma once
// A whole application handle for tests: a temporary data home, a small runtime, the recording
// fakes for every port, and the state start-up would build (shared state, device holder with no
// light, engine, configuration, token, the device session).

#include <filesystem>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/runtime.hpp"
#include "commands/command_bodies.hpp"
#include "config/app_config.hpp"
#include "device/device_session.hpp"
#include "hook_server/shared_state.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::test_support {

struct TestAppOptions {
  RuntimeOptions runtime{2, 2};
  halvex_core::config::AppConfig config{};
  std::string token = "test-token";
  Timings timings{};
  // The shared state's clock; nothing: a clock that stands still.
  halvex_core::hook_server::ClockFn clock{};
  // Without the engine, scenes stay in the shared state's queue for the test to take.
  bool with_engine = true;
  // The Bluetooth service; nothing: a service that cannot be reached.
  halvex_core::ble::CentralOpener central_opener{};
};

class TestApp {
 public:
  explicit TestApp(TestAppOptions options = {});
  // Stops the runtime before anything else goes.
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  TempHome home;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  std::shared_ptr<QueuedMainThread> main_thread = std::make_shared<QueuedMainThread>();
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<FakeLoginItem> login_item = std::make_shared<FakeLoginItem>();
  std::shared_ptr<RecordingUrlOpener> url_opener = std::make_shared<RecordingUrlOpener>();
  std::shared_ptr<RecordingProcess> process = std::make_shared<RecordingProcess>();
  std::unique_ptr<Runtime> runtime;
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<device::DeviceSession> device;

  AppHandle& app() { return *handle; }
};

// The program's command bodies for `app`, the device rows on a session of its own for `app`, as
// start-up makes it.
commands::CommandBodies program_bodies(const std::shared_ptr<AppHandle>& app);

// A handle with only a toolchain service behind it (no shared state, engine or light), over
// recording ports and `dialogs`: what the toolchain and integration commands' tests call through.
std::shared_ptr<AppHandle> toolchain_app_handle(
    Runtime& runtime, std::shared_ptr<toolchain::ToolchainService> service,
    const std::filesystem::path& data_home, const std::filesystem::path& home,
    std::shared_ptr<Dialogs> dialogs = std::make_shared<ScriptedDialogs>());

}  // namespace halvex_lib::test_support
