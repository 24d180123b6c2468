// The start-up's connect of the remembered light.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/app_handle.hpp"
#include "app/log.hpp"
#include "device/device_session.hpp"
#include "device/payloads.hpp"

namespace halvex_lib::device {

asio::awaitable<void> DeviceSession::auto_connect_remembered_device(
    std::optional<halvex_core::config::RememberedDevice> remembered) {
  if (!remembered) co_return;
  // The generation is drawn before the pause, so a connect the user asks for meanwhile
  // supersedes this one rather than being superseded by it.
  const std::uint64_t generation = m_app.state().connect_generation.fetch_add(1) + 1;
  asio::steady_timer pause(m_app.executor(), m_app.timings().auto_connect_delay);
  co_await pause.async_wait(asio::use_awaitable);

  auto connected =
      co_await connect_device_internal(remembered->address, remembered->name, generation);
  if (connected) {
    // The auto-connect writes its records under the start-up's target.
    halvex_lib::log.info("已自动连接设备 {}", remembered->name);
    co_return;
  }
  auto section = lock();
  // Superseded by the user's connect or disconnect: that one speaks now. The generation is tested
  // once: from here the warning, the announcement and the chain follow in one section, so a
  // chain runs whenever the page is told so. A connect that draws a newer generation meanwhile
  // still ends that chain, by its attach or, when it fails, by giving the chain up.
  if (current_generation() != generation) co_return;
  halvex_lib::log.warn("自动连接失败: {}，进入退避重连", connected.error().display());
  emit_json(m_app.events(), "device-connection-changed",
            connection_payload(false, true, std::nullopt, remembered->address, remembered->name));
  start_chain_locked(remembered->address, remembered->name, 1, generation);
}

}  // namespace halvex_lib::device
