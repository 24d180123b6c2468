// Ending the session on request: disconnect and forget, and the step they share.

#include <array>
#include <utility>

#include "app/app_handle.hpp"
#include "device/device_session.hpp"
#include "device/log.hpp"

namespace halvex_lib::device {
namespace {

using halvex_core::config::AppConfig;
using halvex_core::state::DeviceSnapshot;

}  // namespace

asio::awaitable<DeviceResult<DeviceSession::Ended>> DeviceSession::disconnect_current(
    std::optional<std::string_view> reason) {
  auto& state = m_app.state();
  Link link;
  {
    // The attached light, marked in the same section: its report of the end asked for is no
    // loss to announce.
    auto section = lock();
    if (m_has_attached) link = m_attached.lock();
    if (link) {
      m_disconnecting = link;
      m_noted_loss.reset();
    }
  }
  if (link) {
    auto disconnected = co_await link->disconnect();
    if (!disconnected) {
      std::optional<NotedLoss> lost;
      {
        auto section = lock();
        m_disconnecting.reset();
        lost = std::exchange(m_noted_loss, std::nullopt);
      }
      // Refused, yet the link reported its end meanwhile: that loss is announced after all.
      if (lost) {
        spawn(lose_link(link, std::move(lost->address), std::move(lost->name)), "link loss");
      }
      co_return std::unexpected(DeviceError::disconnect_refused(std::move(disconnected.error())));
    }
  }

  Ended ended;
  Link attached;
  {
    // From here the event loop, a pending connect or attach and a reconnect chain stop at their
    // next test, and a loss the link reported meanwhile stays unannounced.
    auto section = lock();
    state.connect_generation.fetch_add(1);
    m_disconnecting.reset();
    m_noted_loss.reset();
    if (m_has_attached) attached = m_attached.lock();
    m_attached.reset();
    m_has_attached = false;
    m_chain.reset();
    ended.attaches = m_attaches;
    ended.remembered = m_remembered;
  }
  if (attached && attached != link &&
      (!link || attached->peripheral()->id() != link->peripheral()->id())) {
    // A light attached while the request above was under way: its session ends here too, and
    // its radio link with it.
    ignore_result(co_await attached->disconnect(),
                  "best effort: this light's session ends either way");
  }
  // Only the links this disconnect ended leave the holder and AppState.ble: a light a newer
  // connect attached meanwhile stays.
  const std::array<Link, 2> ending_links{link, attached};
  for (const Link& ending : ending_links) {
    if (!ending) continue;
    (void)co_await state.device_io->clear_if(ending);
    auto current = co_await state.ble.lock();
    if (*current == ending) current->reset();
    current.unlock();
  }

  auto section = lock();
  // A newer light attached after this disconnect owns the snapshot and the announcements now.
  if (m_attaches != ended.attaches) co_return ended;
  ignore_result(state.shared->device.set(DeviceSnapshot{}),
                "a poisoned snapshot lock keeps the old snapshot; the announcement still goes out");
  if (reason) emit_disconnected(*reason);
  co_return ended;
}

asio::awaitable<DeviceResult<void>> DeviceSession::disconnect_device() {
  auto ended = co_await disconnect_current("manual_disconnect");
  if (!ended) co_return std::unexpected(std::move(ended.error()));
  co_return DeviceResult<void>{};
}

asio::awaitable<DeviceResult<void>> DeviceSession::forget_device() {
  auto ended = co_await disconnect_current(std::nullopt);
  if (!ended) co_return std::unexpected(std::move(ended.error()));
  const auto remembered_since = [&] {
    auto section = lock();
    return m_remembered != ended->remembered;
  };

  // The configuration's lock is held across the save, so a concurrent change is neither lost nor
  // overwritten; nothing is announced while it is held. A light attached after the disconnect and
  // remembered by its own attach stays remembered: this must not undo that. One attached after it
  // but ended again before it was remembered leaves the configuration to this forget.
  std::optional<storage::StorageError> save_failed;
  auto forgotten = m_app.state().config.write([&](AppConfig& config) -> std::optional<AppConfig> {
    if (remembered_since()) return std::nullopt;
    AppConfig copy = config;
    copy.remembered_device.reset();
    auto saved = m_app.save_config(copy);
    if (!saved) {
      save_failed = std::move(saved.error());
      return std::nullopt;
    }
    config = copy;
    return copy;
  });
  if (!forgotten) co_return std::unexpected(DeviceError::config_lock());

  auto section = lock();
  // The disconnect emptied the session and ended its chain: a light attached since, or sought by
  // a chain begun since (its loss, an auto-connect that failed), is a later session's, which owns
  // the snapshot and the device announcements now.
  const bool later_session = session_runs();
  if (save_failed) {
    if (!later_session) emit_disconnected("manual_disconnect");
    co_return std::unexpected(DeviceError::config_not_saved(save_failed->display()));
  }
  // A light attached after the disconnect was remembered: its attach has spoken.
  if (!*forgotten) co_return DeviceResult<void>{};
  emit_json(m_app.events(), "config-changed", (*forgotten)->to_json_value());
  if (!later_session) emit_disconnected("forgotten");
  co_return DeviceResult<void>{};
}

}  // namespace halvex_lib::device
