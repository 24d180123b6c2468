#include "app/forwarder.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "arbiter/arbiter.hpp"

namespace halvex_lib {

namespace {

using halvex_core::arbiter::Arbiter;
using halvex_core::arbiter::BusinessState;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

void announce(AppHandle& app, const BusinessState& state) {
  emit_json(app.events(), "business-state-changed", halvex_core::arbiter::to_json(state));
  // The tray hands the text to the main thread; nothing here waits for it.
  if (auto tray = app.tray()) tray->set_status_line(fmt::format("当前状态：{}", state.state));
}

}  // namespace

asio::awaitable<void> forward_business_state(
    std::shared_ptr<AppHandle> app, std::shared_ptr<halvex_core::hook_server::SharedState> shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::optional<BusinessState> announced;
  for (;;) {
    // A fresh sleep each pass: the period is the pause plus the pass's own work.
    timer.expires_after(app->timings().forwarder_period);
    const auto [waited] = co_await timer.async_wait(kUseTuple);
    if (waited == asio::error::operation_aborted) co_return;

    (void)shared->tick();
    auto current = shared->arbiter.read([](const Arbiter& arbiter) { return arbiter.current(); });
    if (!current) continue;
    if (announced && *announced == *current) continue;
    // An emit that fails is the sink's to drop: the state still counts as announced.
    announce(*app, *current);
    announced = std::move(*current);
  }
}

}  // namespace halvex_lib
