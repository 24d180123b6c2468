// The device screen's commands: scan, connect, disconnect and forget.

#include "commands/device_commands.hpp"

#include <utility>

#include "app/app_handle.hpp"
#include "commands/command_bodies.hpp"
#include "commands/config_commands.hpp"

namespace halvex_lib::commands {
namespace {

namespace ble = halvex_core::ble;
using halvex_core::config::AppConfig;
using halvex_core::state::DeviceSnapshot;

// A connect of the page failed while the snapshot still says a reconnect is under way: when the
// chain that set it has been superseded (by this connect or an earlier one), nothing will end
// it, so it ends here with the give-up event.
void end_orphaned_reconnecting(AppHandle& app, std::uint64_t generation) {
  DeviceSession& session = app.device_session();
  auto section = session.lock();
  auto& state = app.state();
  if (state.connect_generation.load() != generation) return;
  if (const auto& chain = session.chain(); chain && chain->generation == generation) return;
  session.drop_chain();
  auto lost = state.shared->device.write([](DeviceSnapshot& s) -> std::optional<DeviceSnapshot> {
    if (!s.reconnecting) return std::nullopt;
    s.reconnecting = false;
    return s;
  });
  if (!lost || !*lost) return;
  const DeviceSnapshot& snapshot = **lost;
  emit_json(app.events(), "device-connection-changed",
            connection_payload(false, false, "reconnect_failed", snapshot.address, snapshot.name));
}

asio::awaitable<CommandResult> scan_devices_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto found = co_await scan_devices(std::move(app));
  if (!found) co_return std::unexpected(std::move(found.error()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& info : *found) list.push_back(ble::to_json(info));
  co_return list;
}

asio::awaitable<CommandResult> connect_device_body(std::shared_ptr<AppHandle> app,
                                                   CommandArgs args) {
  std::string address = args.text("address");
  auto connected = co_await connect_device(std::move(app), std::move(address));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return nullptr;
}

nlohmann::ordered_json ok_answer() {
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  return answer;
}

asio::awaitable<CommandResult> disconnect_device_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto done = co_await disconnect_device(std::move(app));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return ok_answer();
}

asio::awaitable<CommandResult> forget_device_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto done = co_await forget_device(std::move(app));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return ok_answer();
}

}  // namespace

asio::awaitable<std::expected<void, AppError>> connect_device(std::shared_ptr<AppHandle> app,
                                                              std::string address) {
  const std::uint64_t generation = app->state().connect_generation.fetch_add(1) + 1;
  auto connected = co_await connect_device_internal(app, std::move(address), "", generation);
  if (connected) co_return std::expected<void, AppError>{};
  end_orphaned_reconnecting(*app, generation);
  co_return std::unexpected(internal(connected.error()));
}

asio::awaitable<std::expected<void, AppError>> disconnect_current(
    std::shared_ptr<AppHandle> app, std::optional<std::string> reason) {
  auto& state = app->state();
  DeviceSession& session = app->device_session();
  auto held = co_await state.ble.lock();
  std::shared_ptr<ble::BleIo> link = *held;
  held.unlock();
  if (link) {
    const std::weak_ptr<ble::BleIo> weak = link;
    {
      // The link's report of the end we ask for is no loss to announce.
      auto section = session.lock();
      session.begin_disconnect(weak);
    }
    auto disconnected = co_await link->disconnect();
    if (!disconnected) {
      std::optional<DeviceSession::NotedLoss> lost;
      {
        auto section = session.lock();
        lost = session.end_disconnect();
      }
      // Refused, yet the link reported its end meanwhile: that loss is announced after all.
      if (lost) spawn_link_loss(app, weak, std::move(lost->address), std::move(lost->name));
      co_return std::unexpected(
          AppError{kDeviceDisconnectFailed, disconnected.error().display(), std::nullopt});
    }
  }
  link.reset();

  std::uint64_t generation = 0;
  {
    // From here the event loop, a pending connect or attach and a reconnect chain stop at their
    // next test, and a link loss reported meanwhile stays unannounced.
    auto section = session.lock();
    generation = state.connect_generation.fetch_add(1) + 1;
    (void)session.end_disconnect();
    session.clear_attached();
    session.drop_chain();
  }
  co_await state.device_io->set(nullptr);
  auto cleared = co_await state.ble.lock();
  cleared->reset();
  cleared.unlock();

  auto section = session.lock();
  // A newer connect that attached meanwhile owns the snapshot and the announcements now.
  if (state.connect_generation.load() != generation) co_return std::expected<void, AppError>{};
  (void)state.shared->device.set(DeviceSnapshot{});
  if (reason) emit_disconnected(*app, *reason);
  co_return std::expected<void, AppError>{};
}

asio::awaitable<std::expected<std::vector<ble::BleDeviceInfo>, AppError>> scan_devices(
    std::shared_ptr<AppHandle> app) {
  auto adapter = co_await ble::default_adapter(app->central_opener());
  if (!adapter) co_return std::unexpected(internal(adapter.error()));
  auto found = co_await ble::scan(std::move(*adapter), app->timings().scan_window);
  if (!found) co_return std::unexpected(internal(found.error()));
  co_return std::move(*found);
}

asio::awaitable<std::expected<void, AppError>> disconnect_device(std::shared_ptr<AppHandle> app) {
  auto done = co_await disconnect_current(app, std::string("manual_disconnect"));
  co_return done;
}

asio::awaitable<std::expected<void, AppError>> forget_device(std::shared_ptr<AppHandle> app) {
  auto done = co_await disconnect_current(app);
  if (!done) co_return done;

  // The configuration's lock is held across the save, so a concurrent change is neither lost
  // nor overwritten; nothing is announced while it is held.
  std::optional<AppError> save_failed;
  auto forgotten = app->state().config.write([&](AppConfig& config) {
    AppConfig copy = config;
    copy.remembered_device.reset();
    auto saved = persist_config(*app, copy);
    if (!saved) {
      save_failed = std::move(saved.error());
      return copy;
    }
    config = copy;
    return copy;
  });
  if (!forgotten) co_return std::unexpected(internal(forgotten.error(), LockName::Config));

  DeviceSession& session = app->device_session();
  auto section = session.lock();
  if (save_failed) {
    emit_disconnected(*app, "manual_disconnect");
    co_return std::unexpected(std::move(*save_failed));
  }
  emit_json(app->events(), "config-changed", forgotten->to_json_value());
  emit_disconnected(*app, "forgotten");
  co_return std::expected<void, AppError>{};
}

void plug_device_commands(CommandBodies& bodies) {
  bodies.plug_async("scan_devices", scan_devices_body);
  bodies.plug_async("connect_device", connect_device_body);
  bodies.plug_async("disconnect_device", disconnect_device_body);
  bodies.plug_async("forget_device", forget_device_body);
}

}  // namespace halvex_lib::commands
