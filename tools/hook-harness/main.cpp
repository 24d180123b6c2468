// The hook-server harness: the core wired as the application wires it (shared state, the built-in
// theme "default", the device holder, the engine) serving the hook API in the foreground. For the
// end-to-end tests and the benchmarks; not a user feature.
//
//   hook-harness --port P [--token T] --home DIR [--bus ADDRESS --device ADDRESS]
//
// The first line on stdout is "listening on 127.0.0.1:<port>" with the port actually bound (after
// the fall-back to the next ten). With --bus and --device it then connects the light at the device
// address over that D-Bus bus (a private bus with the simulated light) and prints
// "light connected: <address>". SIGTERM or SIGINT stop it with exit status 0.

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/open_file_limit.hpp"
#include "base/result.hpp"
#include "ble/ble_io.hpp"
#include "ble/device_io.hpp"
#include "ble/discovery.hpp"
#include "engine/engine.hpp"
#include "halvex_version.hpp"
#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"
#include "logging/logging.hpp"
#include "theme/builtin.hpp"

using halvex_core::Result;

namespace {

namespace asio = boost::asio;
using namespace halvex_core;

constexpr std::string_view kUsage =
    "usage: hook-harness --port P [--token T] --home DIR [--bus ADDRESS --device ADDRESS]\n";
// How long to look for the light before connecting to it.
constexpr std::chrono::milliseconds kScanWindow{500};

struct Options {
  std::uint16_t port = hook_server::kDefaultPort;
  std::optional<std::string> token;
  std::filesystem::path home;
  std::optional<std::string> bus;
  std::optional<std::string> device;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--port") {
      char* end = nullptr;
      const unsigned long port = std::strtoul(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || port > 65535) return std::nullopt;
      options.port = static_cast<std::uint16_t>(port);
    } else if (name == "--token") {
      options.token = value;
    } else if (name == "--home") {
      options.home = value;
    } else if (name == "--bus") {
      options.bus = value;
    } else if (name == "--device") {
      options.device = value;
    } else {
      return std::nullopt;
    }
  }
  if (options.home.empty() || options.bus.has_value() != options.device.has_value())
    return std::nullopt;
  return options;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

void print_line(const std::string& line) {
  std::cout << line << std::endl;  // flushed: a parent reads it while we run
}

// Finds the light, connects it, puts it into the device holder, fills the device snapshot and sends
// the current state's scene, as attaching a light does in the application.
asio::awaitable<Result<std::string, std::string>> attach_light(
    std::string address, std::shared_ptr<hook_server::SharedState> shared,
    std::shared_ptr<ble::DeviceIo> holder, const engine::Engine& engine) {
  auto adapter = co_await ble::default_adapter();
  if (!adapter) co_return std::unexpected(adapter.error().display());
  if (auto scanned = co_await ble::scan(*adapter, kScanWindow); !scanned) {
    co_return std::unexpected(scanned.error().display());
  }
  auto located = co_await ble::connect_to_address(*adapter, address);
  if (!located) co_return std::unexpected(located.error().display());
  auto connected = co_await ble::BleIo::connect(*adapter, located->peripheral);
  if (!connected) co_return std::unexpected(connected.error().display());

  hook_server::DeviceSnapshot snapshot;
  snapshot.connected = true;
  snapshot.address = ble::normalize_address(address);
  snapshot.name = located->display_name;
  const auto& info = connected->handshake.device_info;
  snapshot.fw_version = fmt::format("{}.{}.{}", info.fw_major, info.fw_minor, info.fw_patch);
  snapshot.hardware_variant = info.hardware_variant;
  snapshot.capability_bits = connected->handshake.capabilities.capability_bits;
  ignore_result(shared->device.set(std::move(snapshot)),
                "a lock made a moment ago is not poisoned");

  co_await holder->set(connected->io);
  if (auto resent = co_await engine.resync(); !resent) {
    std::cerr << "resync: " << resent.error().display() << std::endl;
  }
  co_return ble::normalize_address(address);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  if (options->bus) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", options->bus->c_str(), 1);
  base::raise_open_file_limit();

  if (auto logged = logging::init(options->home / "logs" / "desktop", "info"); !logged) {
    std::cerr << "logging: " << logged.error().display() << std::endl;
    return 1;
  }

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(1U, std::thread::hardware_concurrency()); ++i) {
    workers.emplace_back([&io] { io.run(); });
  }
  auto finish = [&](int status) {
    work.reset();
    io.stop();
    for (auto& worker : workers) worker.join();
    return status;
  };

  auto shared = hook_server::SharedState::create(HALVEX_VERSION, now_ms);
  auto theme = theme::load_builtin("default");
  if (!theme) {
    std::cerr << "the built-in theme \"default\" does not load" << std::endl;
    return finish(1);
  }
  ignore_result(shared->theme.set(std::make_shared<const theme::ThemeFile>(std::move(*theme))),
                "a lock made a moment ago is not poisoned");
  ignore_result(shared->theme_name.set("default"), "a lock made a moment ago is not poisoned");
  ignore_result(shared->token.set(options->token), "a lock made a moment ago is not poisoned");

  auto holder = ble::DeviceIo::create();
  const engine::Engine engine(io.get_executor(), shared, holder);

  // Before the first line: a parent may stop the harness as soon as it has read it.
  asio::signal_set signals(io, SIGTERM, SIGINT);
  std::promise<void> stop_requested;
  signals.async_wait(
      [&stop_requested](const boost::system::error_code&, int) { stop_requested.set_value(); });

  auto served =
      asio::co_spawn(io, hook_server::serve(shared, options->port), asio::use_future).get();
  if (!served) {
    std::cerr << fmt::format("hook server 启动失败: {}", served.error().display()) << std::endl;
    return finish(1);
  }
  ignore_result(shared->port.set(served->port), "a lock made a moment ago is not poisoned");
  print_line(fmt::format("listening on 127.0.0.1:{}", served->port));

  if (options->device) {
    auto attached =
        asio::co_spawn(io, attach_light(*options->device, shared, holder, engine), asio::use_future)
            .get();
    if (!attached) {
      std::cerr << "light connect failed: " << attached.error() << std::endl;
      std::move(*served).stop();
      return finish(1);
    }
    print_line(fmt::format("light connected: {}", *attached));
  }

  stop_requested.get_future().wait();
  std::move(*served).stop();
  return finish(0);
}
