#include "support/test_app.hpp"

#include "app/app_info.hpp"
#include "ble/device_io.hpp"
#include "config/config_file.hpp"
#include "engine/engine.hpp"
#include "hook_server/shared_state.hpp"

namespace halvex_lib::test_support {
namespace {

halvex_core::ble::CentralOpener no_bluetooth() {
  return []() -> asio::awaitable<
                  halvex_core::ble::LibraryResult<std::shared_ptr<halvex_core::ble::Central>>> {
    co_return std::unexpected(
        halvex_core::ble::LibraryError::other("no Bluetooth service in this test"));
  };
}

}  // namespace

TestApp::TestApp(TestAppOptions options) : runtime(std::make_unique<Runtime>(options.runtime)) {
  halvex_core::hook_server::ClockFn clock = options.clock;
  if (!clock) clock = [] { return std::uint64_t{1'700'000'000'000}; };
  auto shared =
      halvex_core::hook_server::SharedState::create(std::string(kAppVersion), std::move(clock));
  ignore_result(shared->token.set(options.token), "a lock made a moment ago is not poisoned");
  auto device_io = halvex_core::ble::DeviceIo::create(options.timings.device_poll);
  std::unique_ptr<halvex_core::engine::Engine> engine;
  if (options.with_engine) {
    engine = std::make_unique<halvex_core::engine::Engine>(runtime->executor(), shared, device_io,
                                                           options.timings.transport_response);
  }
  const auto environment = home.environment();
  AppHandle::Parts parts{
      .environment = environment,
      .ports = {events, main_thread, dialogs, login_item, url_opener, process,
                options.central_opener ? options.central_opener : no_bluetooth()},
      .executor = runtime->executor(),
      .blocking_executor = runtime->blocking_executor(),
      .timings = options.timings,
      .config_file =
          std::make_unique<halvex_core::config::ConfigFile>(home.data_home() / "config.json"),
      .state = {.shared = shared,
                .engine = std::move(engine),
                .device_io = device_io,
                .config = options.config,
                .runtime_token = options.token,
                .toolchain = nullptr},
  };
  handle = std::make_shared<AppHandle>(std::move(parts));
  handle->set_tray(tray);
  device = std::make_shared<device::DeviceSession>(handle);
}

commands::CommandBodies program_bodies(const std::shared_ptr<AppHandle>& app) {
  return commands::program_command_bodies(std::make_shared<device::DeviceSession>(app));
}

TestApp::~TestApp() {
  runtime->stop();
}

std::shared_ptr<AppHandle> toolchain_app_handle(
    Runtime& runtime, std::shared_ptr<toolchain::ToolchainService> service,
    const std::filesystem::path& data_home, const std::filesystem::path& home,
    std::shared_ptr<Dialogs> dialogs) {
  AppHandle::Parts parts{
      .environment = storage::Environment::fixed({{"HALVEX_HOME", data_home.native()}}, home),
      .ports = {std::make_shared<RecordingEventSink>(), std::make_shared<QueuedMainThread>(),
                std::move(dialogs), std::make_shared<FakeLoginItem>(),
                std::make_shared<RecordingUrlOpener>(), std::make_shared<RecordingProcess>(),
                no_bluetooth()},
      .executor = runtime.executor(),
      .blocking_executor = runtime.blocking_executor(),
      .timings = {},
      .config_file = std::make_unique<halvex_core::config::ConfigFile>(data_home / "config.json"),
      .state = {.shared = nullptr,
                .engine = nullptr,
                .device_io = nullptr,
                .config = {},
                .runtime_token = "",
                .toolchain = std::move(service)},
  };
  return std::make_shared<AppHandle>(std::move(parts));
}

}  // namespace halvex_lib::test_support
