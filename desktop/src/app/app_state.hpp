#pragma once
// AppState: the application's one long-lived state, created once at start-up and reached by every
// command and task through the application handle. Members in their fixed order.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "async/async_guarded.hpp"
#include "async/async_mutex.hpp"
#include "async/guarded.hpp"
#include "ble/ble_io.hpp"
#include "ble/device_io.hpp"
#include "config/app_config.hpp"
#include "engine/engine.hpp"
#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"

namespace halvex_lib {

namespace toolchain {
// The cached resolver of Node.js, npm and the adapter; defined with the toolchain.
class ToolchainService;
}  // namespace toolchain

struct AppState {
  // What start-up hands over; the locks start free and the generation at 0.
  struct Parts {
    std::shared_ptr<halvex_core::hook_server::SharedState> shared;
    std::unique_ptr<halvex_core::engine::Engine> engine;
    std::shared_ptr<halvex_core::ble::DeviceIo> device_io;
    halvex_core::config::AppConfig config;
    std::string runtime_token;
    std::shared_ptr<toolchain::ToolchainService> toolchain;
  };

  explicit AppState(Parts parts)
      : shared(std::move(parts.shared)),
        engine(std::move(parts.engine)),
        device_io(std::move(parts.device_io)),
        config(std::move(parts.config)),
        runtime_token(std::move(parts.runtime_token)),
        toolchain(std::move(parts.toolchain)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::shared_ptr<halvex_core::hook_server::SharedState> shared;
  const std::unique_ptr<halvex_core::engine::Engine> engine;
  const std::shared_ptr<halvex_core::ble::DeviceIo> device_io;
  // Poisoned: "config 锁".
  halvex_core::async::Guarded<halvex_core::config::AppConfig> config;
  // The running hook server; only the hook-server task takes it.
  halvex_core::async::AsyncGuarded<std::optional<halvex_core::hook_server::HookServer>> hook_server;
  // The current light's link.
  halvex_core::async::AsyncGuarded<std::shared_ptr<halvex_core::ble::BleIo>> ble;
  // Serialises whole connects, first come first served.
  halvex_core::async::AsyncMutex connect_lock;
  // Bumped by every connect request; pending device work that sees another value gives up.
  std::atomic<std::uint64_t> connect_generation{0};
  // The bearer token in effect, as written into runtime.json. Poisoned: "runtime token 锁".
  halvex_core::async::Guarded<std::string> runtime_token;
  // Empty until the toolchain service is created at start-up.
  const std::shared_ptr<toolchain::ToolchainService> toolchain;
};

}  // namespace halvex_lib
