// The attached light's event loop, the reconnect chain after a lost link, and the announcements
// of the device session.

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/app_handle.hpp"
#include "async/spawn.hpp"
#include "ble/discovery.hpp"
#include "commands/device_commands.hpp"
#include "commands/log.hpp"
#include "logging/logging.hpp"
#include "protocol/frame.hpp"

namespace halvex_lib::commands {
namespace {

namespace ble = halvex_core::ble;
using halvex_core::state::DeviceSnapshot;

// The five reconnect attempts of a chain.
constexpr std::uint32_t kReconnectAttempts = 5;

asio::awaitable<void> reconnect_task(std::shared_ptr<AppHandle> app, std::uint64_t chain,
                                     std::string address, std::string name, std::uint32_t attempt,
                                     std::uint64_t generation);

// With the session lock held: the next step of the chain `chain` (attempt 1 to 5 sets the
// snapshot to reconnecting and starts the attempt's task; attempt 6 gives up). A chain whose
// generation has moved on, or that a newer chain replaced, ends without a word.
void continue_chain_locked(const std::shared_ptr<AppHandle>& app, std::uint64_t chain,
                           std::string address, std::string name, std::uint32_t attempt,
                           std::uint64_t generation) {
  DeviceSession& session = app->device_session();
  auto& state = app->state();
  if (state.connect_generation.load() != generation || !session.is_chain(chain)) {
    session.end_chain(chain);
    return;
  }
  if (attempt > kReconnectAttempts) {
    session.end_chain(chain);
    log.warn("设备 {} 重连达到上限，停止自动重连", name);
    (void)state.shared->device.write([](DeviceSnapshot& s) { s.reconnecting = false; });
    emit_json(app->events(), "device-connection-changed",
              connection_payload(false, false, "reconnect_failed", address, name));
    return;
  }
  (void)state.shared->device.write([&](DeviceSnapshot& s) {
    s.connected = false;
    s.reconnecting = true;
    s.address = address;
    s.name = name;
  });
  halvex_core::async::spawn_logged(
      app->executor(),
      reconnect_task(app, chain, std::move(address), std::move(name), attempt, generation), log,
      "reconnect");
}

asio::awaitable<void> reconnect_task(std::shared_ptr<AppHandle> app, std::uint64_t chain,
                                     std::string address, std::string name, std::uint32_t attempt,
                                     std::uint64_t generation) {
  const std::uint32_t pause = ble::reconnect_delay_secs(attempt);
  log.info("{}s 后尝试重连 {}（第 {}/5 次）", pause, name, attempt);
  asio::steady_timer sleep(app->executor(), app->timings().reconnect_second * pause);
  co_await sleep.async_wait(asio::use_awaitable);

  DeviceSession& session = app->device_session();
  {
    auto section = session.lock();
    if (app->state().connect_generation.load() != generation || !session.is_chain(chain)) {
      session.end_chain(chain);
      co_return;
    }
  }
  const bool connected = co_await app->state().device_io->is_connected();
  if (connected) {
    // Another connect has attached a light meanwhile.
    auto section = session.lock();
    session.end_chain(chain);
    co_return;
  }

  auto outcome = co_await connect_device_internal(app, address, name, generation);
  auto section = session.lock();
  if (outcome) {
    log.info("设备 {} 重连成功", name);
    session.end_chain(chain);
    co_return;
  }
  if (app->state().connect_generation.load() != generation || !session.is_chain(chain)) {
    // Superseded by a newer connect or a disconnect while it ran: that one speaks now.
    session.end_chain(chain);
    co_return;
  }
  log.warn("设备 {} 重连第 {} 次失败: {}", name, attempt, outcome.error());
  continue_chain_locked(app, chain, std::move(address), std::move(name), attempt + 1, generation);
}

// The link-loss steps. The holder and AppState.ble are cleared only while they still hold this
// link: a reconnect reuses its session's generation, so only the link itself tells an old link
// from a newer one.
asio::awaitable<void> lose_link(std::shared_ptr<AppHandle> app, std::weak_ptr<ble::BleIo> link,
                                std::string address, std::string name) {
  DeviceSession& session = app->device_session();
  {
    auto section = session.lock();
    if (!session.is_attached(link)) co_return;
    if (session.is_disconnecting(link)) {
      session.note_loss(std::move(address), std::move(name));
      co_return;
    }
  }
  if (auto lost = link.lock()) {
    (void)co_await app->state().device_io->clear_if(lost);
    auto current = co_await app->state().ble.lock();
    if (*current == lost) current->reset();
    current.unlock();
  }

  auto section = session.lock();
  // A disconnect that got here first has ended the session and announced it.
  if (!session.is_attached(link)) co_return;
  if (session.is_disconnecting(link)) {
    session.note_loss(std::move(address), std::move(name));
    co_return;
  }
  session.clear_attached();
  log.warn("设备断开: {}", name);
  auto& state = app->state();
  (void)state.shared->device.write([](DeviceSnapshot& s) {
    s.connected = false;
    s.reconnecting = true;
    s.battery_mv.reset();
    s.battery_percent.reset();
    s.power_source.reset();
    s.charge_state.reset();
    s.power_flags.reset();
  });
  emit_json(app->events(), "device-connection-changed",
            connection_payload(false, true, "link_lost", address, name));
  show_device_on_tray(*app, std::nullopt);
  // The chain belongs to the session current now: a connect that moved the generation without
  // attaching anything left this light the application's light.
  const std::uint64_t generation = state.connect_generation.load();
  const std::uint64_t chain = session.begin_chain(generation);
  continue_chain_locked(app, chain, std::move(address), std::move(name), 1, generation);
}

asio::awaitable<void> device_event_loop(std::shared_ptr<AppHandle> app,
                                        ble::EventQueue::Receiver events,
                                        std::weak_ptr<ble::BleIo> link, std::string address,
                                        std::string name) {
  DeviceSession& session = app->device_session();
  for (;;) {
    std::optional<ble::BleEvent> event = co_await events.receive();
    if (!event) co_return;
    auto section = session.lock();
    // Replaced by another light or disconnected: this loop has nothing more to say.
    if (!session.is_attached(link)) co_return;

    if (const auto* button = std::get_if<ble::BleEvent::Button>(&event->kind)) {
      log.info("设备按键 event={} duration_ms={}（V2 展示）", button->event, button->duration_ms);
    } else if (const auto* fault = std::get_if<ble::BleEvent::Fault>(&event->kind)) {
      log.warn("设备故障 source={} code={} context={}", fault->source, fault->code, fault->context);
      nlohmann::ordered_json payload;
      payload["source"] = fault->source;
      payload["code"] = fault->code;
      payload["context"] = fault->context;
      emit_json(app->events(), "device-fault", payload);
    } else if (const auto* power = std::get_if<ble::BleEvent::PowerStatus>(&event->kind)) {
      auto capability_bits =
          app->state()
              .shared->device
              .write([&](DeviceSnapshot& s) {
                apply_power(s, power->power_source, power->power_flags, power->battery_mv,
                            power->battery_percent, power->charge_state);
                return s.capability_bits;
              })
              .value_or(std::nullopt);
      emit_json(app->events(), "device-power-changed",
                power_payload(capability_bits, power->power_source, power->power_flags,
                              power->battery_mv, power->battery_percent, power->charge_state));
    } else if (std::holds_alternative<ble::BleEvent::Disconnected>(event->kind)) {
      section.unlock();
      co_await lose_link(app, link, address, name);
      co_return;
    }
  }
}

}  // namespace

nlohmann::ordered_json connection_payload(bool connected, bool reconnecting,
                                          std::optional<std::string_view> reason,
                                          std::optional<std::string_view> address,
                                          std::optional<std::string_view> name) {
  nlohmann::ordered_json payload;
  payload["connected"] = connected;
  payload["reconnecting"] = reconnecting;
  if (reason) payload["reason"] = *reason;
  payload["address"] = address ? nlohmann::ordered_json(*address) : nullptr;
  payload["name"] = name ? nlohmann::ordered_json(*name) : nullptr;
  return payload;
}

nlohmann::ordered_json power_payload(std::optional<std::uint32_t> capability_bits,
                                     std::uint8_t power_source, std::uint16_t power_flags,
                                     std::uint16_t battery_mv, std::uint8_t battery_percent,
                                     std::uint8_t charge_state) {
  namespace protocol = halvex_core::protocol;
  nlohmann::ordered_json payload;
  payload["capabilityBits"] = capability_bits ? nlohmann::ordered_json(*capability_bits) : nullptr;
  payload["batteryMv"] =
      battery_mv == protocol::kBatteryMvUnknown ? nullptr : nlohmann::ordered_json(battery_mv);
  payload["batteryPercent"] = battery_percent == protocol::kBatteryPercentUnknown
                                  ? nullptr
                                  : nlohmann::ordered_json(battery_percent);
  payload["powerSource"] = power_source;
  payload["chargeState"] = charge_state;
  payload["powerFlags"] = power_flags;
  return payload;
}

void apply_power(DeviceSnapshot& snapshot, std::uint8_t power_source, std::uint16_t power_flags,
                 std::uint16_t battery_mv, std::uint8_t battery_percent,
                 std::uint8_t charge_state) {
  namespace protocol = halvex_core::protocol;
  snapshot.power_source = power_source;
  snapshot.power_flags = power_flags;
  snapshot.charge_state = charge_state;
  snapshot.battery_mv = battery_mv == protocol::kBatteryMvUnknown
                            ? std::nullopt
                            : std::optional<std::uint16_t>(battery_mv);
  snapshot.battery_percent = battery_percent == protocol::kBatteryPercentUnknown
                                 ? std::nullopt
                                 : std::optional<std::uint8_t>(battery_percent);
}

void show_device_on_tray(AppHandle& app, std::optional<std::string_view> name) {
  auto tray = app.tray();
  if (!tray) return;
  if (name) {
    tray->set_device_line(fmt::format("设备：{}", *name));
  } else {
    tray->set_device_line("设备：未连接");
  }
}

void spawn_device_event_loop(std::shared_ptr<AppHandle> app, ble::EventQueue::Receiver events,
                             std::weak_ptr<ble::BleIo> link, std::string address,
                             std::string name) {
  const auto executor = app->executor();
  halvex_core::async::spawn_logged(
      executor,
      device_event_loop(std::move(app), std::move(events), std::move(link), std::move(address),
                        std::move(name)),
      log, "device event loop");
}

void spawn_link_loss(std::shared_ptr<AppHandle> app, std::weak_ptr<ble::BleIo> link,
                     std::string address, std::string name) {
  const auto executor = app->executor();
  halvex_core::async::spawn_logged(
      executor, lose_link(std::move(app), std::move(link), std::move(address), std::move(name)),
      log, "device link loss");
}

void spawn_reconnect(std::shared_ptr<AppHandle> app, std::string address, std::string name,
                     std::uint32_t attempt, std::uint64_t generation) {
  auto section = app->device_session().lock();
  spawn_reconnect_locked(app, std::move(address), std::move(name), attempt, generation);
}

void spawn_reconnect_locked(const std::shared_ptr<AppHandle>& app, std::string address,
                            std::string name, std::uint32_t attempt, std::uint64_t generation) {
  DeviceSession& session = app->device_session();
  if (app->state().connect_generation.load() != generation) return;
  const std::uint64_t chain = session.begin_chain(generation);
  continue_chain_locked(app, chain, std::move(address), std::move(name), attempt, generation);
}

void emit_disconnected(AppHandle& app, std::string_view reason) {
  emit_json(app.events(), "device-connection-changed",
            connection_payload(false, false, reason, std::nullopt, std::nullopt));
  show_device_on_tray(app, std::nullopt);
}

}  // namespace halvex_lib::commands
