#include "app/auto_connect.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/log.hpp"
#include "commands/device_commands.hpp"
#include "logging/logging.hpp"

namespace halvex_lib {
asio::awaitable<void> auto_connect_remembered_device(
    std::shared_ptr<AppHandle> app,
    std::optional<halvex_core::config::RememberedDevice> remembered) {
  if (!remembered) co_return;
  // The generation is drawn before the pause, so a connect the user asks for meanwhile
  // supersedes this one rather than being superseded by it.
  const std::uint64_t generation = app->state().connect_generation.fetch_add(1) + 1;
  asio::steady_timer pause(app->executor(), app->timings().auto_connect_delay);
  co_await pause.async_wait(asio::use_awaitable);

  auto connected = co_await commands::connect_device_internal(app, remembered->address,
                                                              remembered->name, generation);
  if (connected) {
    log.info("已自动连接设备 {}", remembered->name);
    co_return;
  }
  DeviceSession& session = app->device_session();
  auto section = session.lock();
  // Superseded by the user's connect or disconnect: that one speaks now.
  if (app->state().connect_generation.load() != generation) co_return;
  log.warn("自动连接失败: {}，进入退避重连", connected.error());
  emit_json(app->events(), "device-connection-changed",
            commands::connection_payload(false, true, std::nullopt, remembered->address,
                                         remembered->name));
  // In the same section as the announcement, so a chain runs whenever the page is told so.
  commands::spawn_reconnect_locked(app, remembered->address, remembered->name, 1, generation);
}

}  // namespace halvex_lib
