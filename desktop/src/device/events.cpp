// The attached light's event loop, its loss, and the reconnect chain that seeks a lost light.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "app/app_handle.hpp"
#include "app/tray_lines.hpp"
#include "ble/discovery.hpp"
#include "device/device_session.hpp"
#include "device/log.hpp"
#include "device/payloads.hpp"

namespace halvex_lib::device {
namespace {

namespace ble = halvex_core::ble;
using halvex_core::state::DeviceSnapshot;

// The five reconnect attempts of a chain.
constexpr std::uint32_t kReconnectAttempts = 5;

}  // namespace

void DeviceSession::spawn_device_event_loop(ble::EventQueue::Receiver events, WeakLink link,
                                            std::string address, std::string name) {
  spawn(device_event_loop(std::move(events), std::move(link), std::move(address), std::move(name)),
        "device event loop");
}

asio::awaitable<void> DeviceSession::device_event_loop(ble::EventQueue::Receiver events,
                                                       WeakLink link, std::string address,
                                                       std::string name) {
  for (;;) {
    std::optional<ble::BleEvent> event = co_await events.receive();
    if (!event) co_return;
    auto section = lock();
    // Replaced by another light or disconnected: this loop has nothing more to say.
    if (!is_attached(link)) co_return;

    if (const auto* button = std::get_if<ble::BleEvent::Button>(&event->kind)) {
      log.info("设备按键 event={} duration_ms={}（V2 展示）", button->event, button->duration_ms);
    } else if (const auto* fault = std::get_if<ble::BleEvent::Fault>(&event->kind)) {
      log.warn("设备故障 source={} code={} context={}", fault->source, fault->code, fault->context);
      emit_json(m_app.events(), "device-fault", fault_payload(*fault));
    } else if (const auto* power = std::get_if<ble::BleEvent::PowerStatus>(&event->kind)) {
      auto capability_bits =
          m_app.state()
              .shared->device
              .write([&](DeviceSnapshot& s) {
                apply_power(s, power->power_source, power->power_flags, power->battery_mv,
                            power->battery_percent, power->charge_state);
                return s.capability_bits;
              })
              .value_or(std::nullopt);
      emit_json(m_app.events(), "device-power-changed",
                power_payload(capability_bits, power->power_source, power->power_flags,
                              power->battery_mv, power->battery_percent, power->charge_state));
    } else if (std::holds_alternative<ble::BleEvent::Disconnected>(event->kind)) {
      section.unlock();
      co_await lose_link(std::move(link), std::move(address), std::move(name));
      co_return;
    }
  }
}

// The link-loss steps. The holder and AppState.ble are cleared only while they still hold this
// link: a reconnect reuses its session's generation, so only the link itself tells an old link
// from a newer one.
asio::awaitable<void> DeviceSession::lose_link(WeakLink link, std::string address,
                                               std::string name) {
  {
    auto section = lock();
    if (!is_attached(link)) co_return;
    if (is_disconnecting(link)) {
      m_noted_loss = NotedLoss{std::move(address), std::move(name)};
      co_return;
    }
  }
  if (auto lost = link.lock()) {
    (void)co_await m_app.state().device_io->clear_if(lost);
    auto current = co_await m_app.state().ble.lock();
    if (*current == lost) current->reset();
    current.unlock();
  }

  auto section = lock();
  // A disconnect or a newer attach that got here first has ended this session.
  if (!is_attached(link)) co_return;
  if (is_disconnecting(link)) {
    m_noted_loss = NotedLoss{std::move(address), std::move(name)};
    co_return;
  }
  // The chain belongs to the generation current now, read before "link_lost" is queued: a
  // connect that moved the generation without attaching anything has left this light the
  // application's light, and a connect the page asks for once it has heard "link_lost" draws a
  // newer generation and supersedes the chain. Should a connect attach its light after all, the
  // attach ends the chain.
  const std::uint64_t generation = current_generation();
  m_attached.reset();
  m_has_attached = false;
  log.warn("设备断开: {}", name);
  ignore_result(m_app.state().shared->device.write([](DeviceSnapshot& s) {
    s.connected = false;
    s.reconnecting = true;
    s.battery_mv.reset();
    s.battery_percent.reset();
    s.power_source.reset();
    s.charge_state.reset();
    s.power_flags.reset();
  }),
                "a poisoned snapshot lock keeps the old snapshot; the announcement still goes out");
  emit_json(m_app.events(), "device-connection-changed",
            connection_payload(false, true, "link_lost", address, name));
  tray::update_device(m_app, false, std::nullopt);
  start_chain_locked(std::move(address), std::move(name), 1, generation);
}

void DeviceSession::spawn_reconnect(std::string address, std::string name, std::uint32_t attempt,
                                    std::uint64_t generation) {
  auto section = lock();
  if (current_generation() != generation) return;
  start_chain_locked(std::move(address), std::move(name), attempt, generation);
}

// With the lock held, by a caller that found `generation` current in this same section: the
// chain starts without testing it again, since a connect may draw a newer one at any moment
// without the lock. Such a connect still ends the chain: its attach ends every chain, its failure
// gives up a chain of another generation, and the chain's own next step finds the generation
// moved on.
void DeviceSession::start_chain_locked(std::string address, std::string name, std::uint32_t attempt,
                                       std::uint64_t generation) {
  m_chain = Chain{++m_chain_serial, generation};
  step_chain_locked(m_chain->serial, std::move(address), std::move(name), attempt);
}

// With the lock held: the chain's next step, unless its generation has moved on or an attach, a
// disconnect or a newer chain ended it; then it ends without a word.
void DeviceSession::continue_chain_locked(std::uint64_t chain, std::string address,
                                          std::string name, std::uint32_t attempt,
                                          std::uint64_t generation) {
  if (current_generation() != generation || !is_chain(chain)) {
    if (is_chain(chain)) m_chain.reset();
    return;
  }
  step_chain_locked(chain, std::move(address), std::move(name), attempt);
}

// With the lock held, for the running chain: attempt 1 to 5 sets the snapshot to reconnecting and
// starts the attempt's task; attempt 6 gives up.
void DeviceSession::step_chain_locked(std::uint64_t chain, std::string address, std::string name,
                                      std::uint32_t attempt) {
  const std::uint64_t generation = m_chain->generation;
  if (attempt > kReconnectAttempts) {
    m_chain.reset();
    log.warn("设备 {} 重连达到上限，停止自动重连", name);
    ignore_result(
        m_app.state().shared->device.write([](DeviceSnapshot& s) { s.reconnecting = false; }),
        "a poisoned snapshot lock keeps the old snapshot; the announcement still goes out");
    emit_json(m_app.events(), "device-connection-changed",
              connection_payload(false, false, "reconnect_failed", address, name));
    return;
  }
  ignore_result(m_app.state().shared->device.write([&](DeviceSnapshot& s) {
    s.connected = false;
    s.reconnecting = true;
    s.address = address;
    s.name = name;
  }),
                "a poisoned snapshot lock keeps the old snapshot; the announcement still goes out");
  spawn(reconnect_task(chain, std::move(address), std::move(name), attempt, generation),
        "reconnect");
}

asio::awaitable<void> DeviceSession::reconnect_task(std::uint64_t chain, std::string address,
                                                    std::string name, std::uint32_t attempt,
                                                    std::uint64_t generation) {
  const std::uint32_t pause = ble::reconnect_delay_secs(attempt);
  log.info("{}s 后尝试重连 {}（第 {}/5 次）", pause, name, attempt);
  asio::steady_timer sleep(m_app.executor(), m_app.timings().reconnect_second * pause);
  co_await sleep.async_wait(asio::use_awaitable);

  {
    auto section = lock();
    if (current_generation() != generation || !is_chain(chain)) {
      if (is_chain(chain)) m_chain.reset();
      co_return;
    }
  }
  const bool connected = co_await m_app.state().device_io->is_connected();
  if (connected) {
    // A connect of this or another caller has attached a light meanwhile.
    auto section = lock();
    if (is_chain(chain)) m_chain.reset();
    co_return;
  }

  auto outcome = co_await connect(address, name, generation, chain);
  if (outcome) {
    log.info("设备 {} 重连成功", name);
    co_return;
  }
  // A light attached since the chain began: nothing is left to seek.
  if (outcome.error().is<DeviceError::Unneeded>()) co_return;
  auto section = lock();
  log.warn("设备 {} 重连第 {} 次失败: {}", name, attempt, outcome.error().display());
  continue_chain_locked(chain, std::move(address), std::move(name), attempt + 1, generation);
}

}  // namespace halvex_lib::device
