// Connecting a light: the bounded connect routine shared by the command, the auto-connect and
// the reconnect, and the attach that makes the new link the application's light.

#include <fmt/format.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/app_handle.hpp"
#include "async/spawn.hpp"
#include "ble/discovery.hpp"
#include "commands/config_commands.hpp"
#include "commands/device_commands.hpp"
#include "commands/log.hpp"
#include "engine/engine.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::commands {
namespace {

namespace ble = halvex_core::ble;
namespace logging = halvex_core::logging;
using halvex_core::config::AppConfig;
using halvex_core::config::RememberedDevice;
using halvex_core::state::DeviceSnapshot;

constexpr const char* kCancelled = "连接请求已取消";
// The bound as the failure text names it; the wait itself comes from the timings.
constexpr int kConnectBoundSeconds = 20;

// Shared by a connect routine and its body: whether the body has begun the attach, from which
// point the time bound no longer cancels it.
struct ConnectProgress {
  std::atomic<bool> attach_begun{false};
};

asio::awaitable<void> disconnect_quietly(std::shared_ptr<ble::BleIo> link) {
  (void)co_await link->disconnect();
}

// Asks a link that will not be used to disconnect, without waiting for it.
void drop_link(const std::shared_ptr<AppHandle>& app, std::shared_ptr<ble::BleIo> link) {
  halvex_core::async::spawn_logged(app->executor(), disconnect_quietly(std::move(link)), log,
                                   "BLE disconnect");
}

// A stale attach: the new link is disconnected; the failure is "连接请求已取消", or the
// disconnect's own text when that fails.
asio::awaitable<ConnectResult> refuse_stale(std::shared_ptr<ble::BleIo> link) {
  auto disconnected = co_await link->disconnect();
  if (!disconnected) co_return std::unexpected(disconnected.error().display());
  co_return std::unexpected(std::string(kCancelled));
}

DeviceSnapshot attached_snapshot(DeviceSnapshot snapshot, const ble::HandshakeInfo& handshake,
                                 const std::string& address, const std::string& name) {
  const auto& info = handshake.device_info;
  snapshot.connected = true;
  snapshot.reconnecting = false;
  snapshot.address = address;
  snapshot.name = name;
  snapshot.fw_version = fmt::format("{}.{}.{}", info.fw_major, info.fw_minor, info.fw_patch);
  snapshot.hardware_variant = info.hardware_variant;
  snapshot.capability_bits = handshake.capabilities.capability_bits;
  if (const auto& power = handshake.power_status) {
    apply_power(snapshot, power->power_source, power->power_flags, power->battery_mv,
                power->battery_percent, power->charge_state);
  }
  return snapshot;
}

// Remembers the light for the next start. Remembering is a convenience: a poisoned lock skips
// it and a failed save is only logged, the light is attached either way.
void remember_light(AppHandle& app, const std::string& address, const std::string& name) {
  std::optional<AppError> failed;
  (void)app.state().config.write([&](AppConfig& config) {
    config.remembered_device = RememberedDevice{address, name};
    auto saved = persist_config(app, config);
    if (!saved) failed = std::move(saved.error());
  });
  if (failed) log.warn("记住设备失败: {}", failed->message);
}

asio::awaitable<ConnectResult> connect_body(std::shared_ptr<AppHandle> app, std::string address,
                                            std::string name, std::uint64_t generation,
                                            std::shared_ptr<ConnectProgress> progress) {
  auto& state = app->state();
  auto held = co_await state.connect_lock.lock();
  if (state.connect_generation.load() != generation) {
    co_return std::unexpected(std::string(kCancelled));
  }

  log.info("BLE 获取默认适配器", {logging::field("address", address)});
  auto adapter = co_await ble::default_adapter(app->central_opener());
  if (!adapter) co_return std::unexpected(adapter.error().display());

  log.info("BLE 扫描设备（4 秒）", {logging::field("address", address)});
  auto scanned = co_await ble::scan(*adapter, app->timings().connect_scan);
  if (!scanned) co_return std::unexpected(scanned.error().display());

  log.info("BLE 扫描完成，开始连接与握手", {logging::field("address", address)});
  auto located = co_await ble::connect_to_address(*adapter, address);
  if (!located) co_return std::unexpected(located.error().display());
  auto connected = co_await ble::BleIo::connect(*adapter, located->peripheral, app->timings().ble);
  if (!connected) co_return std::unexpected(connected.error().display());

  // From here the attach runs to its end: cut off half-way it would leave a light announced but
  // not installed. Its own waits are bounded (the holder's, the first scene's).
  progress->attach_begun.store(true);
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  std::string chosen = name.empty() ? located->display_name : name;
  auto attached =
      co_await attach_device(app, std::move(connected->io), std::move(connected->handshake),
                             std::move(address), std::move(chosen), generation);
  co_return attached;
}

}  // namespace

asio::awaitable<ConnectResult> connect_device_internal(std::shared_ptr<AppHandle> app,
                                                       std::string address, std::string name,
                                                       std::uint64_t generation) {
  const std::string normalized = ble::normalize_address(address);
  log.info("BLE 连接请求开始",
           {logging::field("address", normalized), logging::field("generation", generation)});

  // The body and the bound run on one strand, so the bound's cancellation reaches the body
  // between its steps, never while one of them runs on another thread.
  auto strand = asio::make_strand(app->executor());
  auto progress = std::make_shared<ConnectProgress>();
  asio::steady_timer bound(strand, app->timings().connect_bound);
  auto finished =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand,
                         connect_body(app, normalized, std::move(name), generation, progress),
                         asio::deferred),
          bound.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const auto& order = std::get<0>(finished);
  const std::exception_ptr& thrown = std::get<1>(finished);
  ConnectResult& outcome = std::get<2>(finished);

  const bool bound_first = order[0] == 1;
  if (bound_first && !progress->attach_begun.load()) {
    co_return std::unexpected(fmt::format("连接超时（{} 秒）", kConnectBoundSeconds));
  }
  if (thrown) std::rethrow_exception(thrown);
  if (outcome) {
    log.info("BLE 连接请求完成",
             {logging::field("address", normalized), logging::field("generation", generation)});
  } else {
    log.warn("BLE 连接请求失败",
             {logging::field("address", normalized), logging::field("generation", generation),
              logging::field("error", outcome.error())});
  }
  co_return outcome;
}

asio::awaitable<ConnectResult> attach_device(std::shared_ptr<AppHandle> app,
                                             std::shared_ptr<ble::BleIo> link,
                                             ble::HandshakeInfo handshake, std::string address,
                                             std::string name, std::uint64_t generation) {
  auto& state = app->state();
  DeviceSession& session = app->device_session();
  if (state.connect_generation.load() != generation) {
    auto refused = co_await refuse_stale(std::move(link));
    co_return refused;
  }

  // The generation test, the snapshot and the announcement in one section: a disconnect either
  // comes before (this attach is stale) or after (it undoes this attach).
  const std::weak_ptr<ble::BleIo> weak = link;
  bool stale = false;
  bool poisoned = false;
  {
    auto section = session.lock();
    if (state.connect_generation.load() != generation) {
      stale = true;
    } else {
      auto written = state.shared->device.write([&](DeviceSnapshot& s) {
        s = attached_snapshot(std::move(s), handshake, address, name);
      });
      if (!written) {
        poisoned = true;
      } else {
        session.set_attached(weak);
        emit_json(app->events(), "device-connection-changed",
                  connection_payload(true, false, std::nullopt, address, name));
        show_device_on_tray(*app, name);
        if (const auto& power = handshake.power_status) {
          emit_json(app->events(), "device-power-changed",
                    power_payload(handshake.capabilities.capability_bits, power->power_source,
                                  power->power_flags, power->battery_mv, power->battery_percent,
                                  power->charge_state));
        }
      }
    }
  }
  if (stale) {
    auto refused = co_await refuse_stale(std::move(link));
    co_return refused;
  }
  if (poisoned) {
    // Nothing was announced; the light is not left connected to nobody.
    drop_link(app, std::move(link));
    co_return std::unexpected(std::string(lock_text(LockName::Device)));
  }

  remember_light(*app, address, name);

  std::optional<ble::EventQueue::Receiver> events = link->take_events();
  co_await state.device_io->set(link);
  auto current = co_await state.ble.lock();
  std::shared_ptr<ble::BleIo> replaced = std::exchange(*current, link);
  current.unlock();
  if (replaced && replaced != link && replaced->peripheral()->id() != link->peripheral()->id()) {
    // The previous light would otherwise stay connected to a program that no longer uses it.
    drop_link(app, std::move(replaced));
  }
  replaced.reset();

  bool undone = false;
  {
    auto section = session.lock();
    undone = !session.is_attached(weak);
  }
  if (undone) {
    // A disconnect ended the session while the link was being installed: take it out again.
    (void)co_await state.device_io->clear_if(link);
    auto again = co_await state.ble.lock();
    if (*again == link) again->reset();
    again.unlock();
    drop_link(app, std::move(link));
    co_return std::unexpected(std::string(kCancelled));
  }

  if (state.engine) {
    auto resynced = co_await state.engine->resync();
    if (!resynced) log.error("SCENE 下发失败: {}", resynced.error().display());
  }

  if (events) {
    spawn_device_event_loop(app, std::move(*events), weak, std::move(address), std::move(name));
  }
  co_return ConnectResult{};
}

}  // namespace halvex_lib::commands
