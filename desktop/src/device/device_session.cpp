/*
 * Holds the session's shared groundwork: identity tests on links and chains, the start of
 * background tasks and the announcement of a requested disconnect. The tests read fields guarded
 * by the session's lock and take no lock themselves, so callers hold it across test and change.
 * Tasks go through spawn, which wraps them so that session and handle outlive each suspension.
 */
#include "device/device_session.hpp"

#include <utility>

#include "app/app_handle.hpp"
#include "app/tray_lines.hpp"
#include "async/spawn.hpp"
#include "device/log.hpp"
#include "device/payloads.hpp"

namespace halvex_lib::device {
namespace {

// Holds the handle, and with it the session, for as long as the task runs.
// Runs `task`, a step of `session`, holding the session and its handle until it ends.
asio::awaitable<void> keeping(std::shared_ptr<AppHandle> app,
                              std::shared_ptr<DeviceSession> session, asio::awaitable<void> task) {
  co_await std::move(task);
  // The session refers to the handle by plain reference, so it is let go first.
  session.reset();
  app.reset();
}

asio::awaitable<void> disconnect_quietly(std::shared_ptr<halvex_core::ble::BleIo> link) {
  ignore_result(co_await link->disconnect(), "quietly: nobody waits for the outcome");
}

}  // namespace

DeviceSession::DeviceSession(const std::shared_ptr<AppHandle>& app) : m_owner(app), m_app(*app) {}

bool DeviceSession::is_attached(const WeakLink& link) const {
  // Ownership order still tells links apart once they have expired. The flag is needed because two
  // empty weak pointers would compare as equal.
  return m_has_attached && !link.owner_before(m_attached) && !m_attached.owner_before(link);
}

bool DeviceSession::is_disconnecting(const WeakLink& link) const {
  return !m_disconnecting.expired() && !link.owner_before(m_disconnecting) &&
         !m_disconnecting.owner_before(link);
}

bool DeviceSession::is_chain(std::uint64_t serial) const {
  return m_chain && m_chain->serial == serial;
}

bool DeviceSession::session_runs() const {
  return m_has_attached || m_chain.has_value();
}

std::uint64_t DeviceSession::current_generation() const {
  return m_app.state().connect_generation.load();
}

void DeviceSession::spawn(asio::awaitable<void> task, std::string name) {
  // shared_from_this needs an owning shared_ptr, so the constructor could not start tasks.
  halvex_core::async::spawn_logged(m_app.executor(),
                                   keeping(m_owner.lock(), shared_from_this(), std::move(task)),
                                   log, std::move(name));
}

void DeviceSession::drop_link(Link link) {
  spawn(disconnect_quietly(std::move(link)), "BLE disconnect");
}

// disconnect_current and forget_device call this with the session's lock held; locking the mutex
// again here would deadlock.
void DeviceSession::emit_disconnected(std::string_view reason) {
  emit_json(m_app.events(), "device-connection-changed",
            connection_payload(false, false, reason, std::nullopt, std::nullopt));
  tray::update_device(m_app, false, std::nullopt);
}

asio::awaitable<void> auto_connect_remembered_device(
    std::shared_ptr<DeviceSession> session,
    std::optional<halvex_core::config::RememberedDevice> remembered) {
  co_await session->auto_connect_remembered_device(std::move(remembered));
}

}  // namespace halvex_lib::device
