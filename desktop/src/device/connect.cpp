// Connecting a light: the bounded connect routine shared by the connect command, the auto-connect
// and the reconnect attempts, and the attach that makes the new link the application's light.

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/app_handle.hpp"
#include "app/tray_lines.hpp"
#include "ble/discovery.hpp"
#include "device/device_session.hpp"
#include "device/log.hpp"
#include "device/payloads.hpp"
#include "engine/engine.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::device {
namespace {

namespace ble = halvex_core::ble;
namespace logging = halvex_core::logging;
using halvex_core::config::AppConfig;
using halvex_core::config::RememberedDevice;
using halvex_core::state::DeviceSnapshot;

// The bound as the failure text names it; the wait itself comes from the timings.
constexpr int kConnectBoundSeconds = 20;

// A stale attach: the new link is disconnected; "连接请求已取消", or the disconnect's own failure.
asio::awaitable<DeviceResult<void>> refuse_stale(std::shared_ptr<ble::BleIo> link) {
  auto disconnected = co_await link->disconnect();
  if (!disconnected) co_return std::unexpected(DeviceError::ble(std::move(disconnected.error())));
  co_return std::unexpected(DeviceError::cancelled());
}

}  // namespace

asio::awaitable<DeviceResult<void>> DeviceSession::connect_device(std::string address) {
  const std::uint64_t generation = m_app.state().connect_generation.fetch_add(1) + 1;
  auto connected = co_await connect_device_internal(std::move(address), "", generation);
  if (!connected) end_orphaned_reconnecting(generation);
  co_return connected;
}

asio::awaitable<DeviceResult<void>> DeviceSession::connect_device_internal(
    std::string address, std::string name, std::uint64_t generation) {
  auto connected = co_await connect(std::move(address), std::move(name), generation, std::nullopt);
  co_return connected;
}

asio::awaitable<DeviceResult<void>> DeviceSession::connect(std::string address, std::string name,
                                                           std::uint64_t generation,
                                                           std::optional<std::uint64_t> chain) {
  const std::string normalized = ble::normalize_address(address);
  log.info("BLE 连接请求开始",
           {logging::field("address", normalized), logging::field("generation", generation)});

  // The body and the bound run on one strand, so the bound's cancellation reaches the body
  // between its steps, never while one of them runs on another thread.
  auto strand = asio::make_strand(m_app.executor());
  auto attach_begun = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer bound(strand, m_app.timings().connect_bound);
  auto finished =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(strand,
                         connect_body(normalized, std::move(name), generation, chain, attach_begun),
                         asio::deferred),
          bound.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const auto& order = std::get<0>(finished);
  const std::exception_ptr& thrown = std::get<1>(finished);
  DeviceResult<void>& outcome = std::get<2>(finished);

  const bool bound_first = order[0] == 1;
  if (bound_first && !attach_begun->load()) {
    co_return std::unexpected(DeviceError::timed_out(kConnectBoundSeconds));
  }
  if (thrown) std::rethrow_exception(thrown);
  if (outcome) {
    log.info("BLE 连接请求完成",
             {logging::field("address", normalized), logging::field("generation", generation)});
  } else if (!outcome.error().is<DeviceError::Unneeded>()) {
    log.warn("BLE 连接请求失败",
             {logging::field("address", normalized), logging::field("generation", generation),
              logging::field("error", outcome.error().display())});
  }
  co_return outcome;
}

asio::awaitable<DeviceResult<void>> DeviceSession::connect_body(
    std::string address, std::string name, std::uint64_t generation,
    std::optional<std::uint64_t> chain, std::shared_ptr<std::atomic<bool>> attach_begun) {
  auto held = co_await m_app.state().connect_lock.lock();
  if (current_generation() != generation) co_return std::unexpected(DeviceError::cancelled());
  if (chain) {
    // A reconnect attempt may have waited here while another connect attached a light: its
    // chain has ended, and it must not connect its own light over that one.
    auto section = lock();
    if (!is_chain(*chain)) co_return std::unexpected(DeviceError::unneeded());
  }

  log.info("BLE 获取默认适配器", {logging::field("address", address)});
  auto adapter = co_await ble::default_adapter(m_app.central_opener());
  if (!adapter) co_return std::unexpected(DeviceError::ble(std::move(adapter.error())));

  log.info("BLE 扫描设备（4 秒）", {logging::field("address", address)});
  auto scanned = co_await ble::scan(*adapter, m_app.timings().connect_scan);
  if (!scanned) co_return std::unexpected(DeviceError::ble(std::move(scanned.error())));

  log.info("BLE 扫描完成，开始连接与握手", {logging::field("address", address)});
  auto located = co_await ble::connect_to_address(*adapter, address);
  if (!located) co_return std::unexpected(DeviceError::ble(std::move(located.error())));
  auto connected = co_await ble::BleIo::connect(*adapter, located->peripheral, m_app.timings().ble);
  if (!connected) co_return std::unexpected(DeviceError::ble(std::move(connected.error())));

  // From here the attach runs to its end: cut off half-way it would leave a light announced but
  // not installed. Its own waits are bounded (the holder's, the first scene's).
  attach_begun->store(true);
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  std::string chosen = name.empty() ? located->display_name : name;
  auto attached = co_await attach_device(std::move(connected->io), std::move(connected->handshake),
                                         std::move(address), std::move(chosen), generation);
  co_return attached;
}

asio::awaitable<DeviceResult<void>> DeviceSession::attach_device(Link link,
                                                                 ble::HandshakeInfo handshake,
                                                                 std::string address,
                                                                 std::string name,
                                                                 std::uint64_t generation) {
  auto& state = m_app.state();
  if (current_generation() != generation) {
    auto refused = co_await refuse_stale(std::move(link));
    co_return refused;
  }

  // The generation test, the snapshot and the announcement in one section: a disconnect either
  // comes before (this attach is stale) or after (it ends this session and undoes the attach).
  const WeakLink weak = link;
  bool stale = false;
  bool poisoned = false;
  Link replaced;
  {
    auto section = lock();
    if (current_generation() != generation) {
      stale = true;
    } else if (!state.shared->device.write([&](DeviceSnapshot& s) {
                 s = attached_snapshot(std::move(s), handshake, address, name);
               })) {
      poisoned = true;
    } else {
      // The light this one takes over from is let go below, unless a disconnect of it is
      // already under way and lets it go itself.
      if (m_has_attached && !is_disconnecting(m_attached)) replaced = m_attached.lock();
      m_attached = weak;
      m_has_attached = true;
      ++m_attaches;
      // Whatever chain was seeking a lost light has ended: this light is the one now.
      m_chain.reset();
      emit_json(m_app.events(), "device-connection-changed",
                connection_payload(true, false, std::nullopt, address, name));
      tray::update_device(m_app, true, name);
      if (const auto& power = handshake.power_status) {
        emit_json(m_app.events(), "device-power-changed",
                  power_payload(handshake.capabilities.capability_bits, power->power_source,
                                power->power_flags, power->battery_mv, power->battery_percent,
                                power->charge_state));
      }
    }
  }
  if (stale) {
    auto refused = co_await refuse_stale(std::move(link));
    co_return refused;
  }
  if (poisoned) {
    // Nothing was announced; the light is not left connected to nobody.
    drop_link(std::move(link));
    co_return std::unexpected(DeviceError::device_lock());
  }
  if (replaced && replaced->peripheral()->id() != link->peripheral()->id()) {
    // The previous light would otherwise stay connected to a program that no longer uses it.
    drop_link(std::move(replaced));
  }
  replaced.reset();

  remember_light(weak, address, name);

  std::optional<ble::EventQueue::Receiver> events = link->take_events();
  co_await state.device_io->set(link);
  auto current = co_await state.ble.lock();
  *current = link;
  current.unlock();

  bool undone = false;
  {
    auto section = lock();
    undone = !is_attached(weak);
  }
  if (undone) {
    // A disconnect ended this session while the link was being installed; it has let the light
    // go and may have cleared the holder before the link got there: take the link out again.
    (void)co_await state.device_io->clear_if(link);
    auto again = co_await state.ble.lock();
    if (*again == link) again->reset();
    again.unlock();
    co_return std::unexpected(DeviceError::cancelled());
  }
  if (state.engine) {
    auto resynced = co_await state.engine->resync();
    if (!resynced) log.error("SCENE 下发失败: {}", resynced.error().display());
  }

  if (events) {
    spawn_device_event_loop(std::move(*events), weak, std::move(address), std::move(name));
  }
  co_return DeviceResult<void>{};
}

void DeviceSession::remember_light(const WeakLink& link, const std::string& address,
                                   const std::string& name) {
  // Remembering is a convenience for the next start: a poisoned lock skips it and a failed save
  // is only logged, the light is attached either way. A disconnect or forget that ended this
  // session meanwhile keeps what it found or wrote: the session is looked at under the
  // configuration's lock, the one order in which both locks are taken.
  std::optional<storage::StorageError> failed;
  ignore_result(
      m_app.state().config.write([&](AppConfig& config) {
        {
          auto section = lock();
          if (!is_attached(link)) return;
          // Counted under both locks: a forget that finds the count moved since its clear knows
          // that a light attached after it is the remembered one now.
          ++m_remembered;
        }
        config.remembered_device = RememberedDevice{address, name};
        auto saved = m_app.save_config(config);
        if (!saved) failed = std::move(saved.error());
      }),
      "a poisoned configuration lock only loses the remembering; the light stays attached");
  if (failed) log.warn("记住设备失败: {}", failed->display());
}

void DeviceSession::end_orphaned_reconnecting(std::uint64_t generation) {
  auto section = lock();
  if (current_generation() != generation) return;
  if (m_chain && m_chain->generation == generation) return;
  m_chain.reset();
  auto lost =
      m_app.state().shared->device.write([](DeviceSnapshot& s) -> std::optional<DeviceSnapshot> {
        if (!s.reconnecting) return std::nullopt;
        s.reconnecting = false;
        return s;
      });
  if (!lost || !*lost) return;
  const DeviceSnapshot& snapshot = **lost;
  emit_json(m_app.events(), "device-connection-changed",
            connection_payload(false, false, "reconnect_failed", snapshot.address, snapshot.name));
}

}  // namespace halvex_lib::device
