#include "app/hook_server_task.hpp"

#include <fmt/format.h>

#include <string>

#include "app/app_info.hpp"
#include "app/log.hpp"
#include "base/result.hpp"
#include "hook_server/server.hpp"
#include "logging/logging.hpp"
#include "storage/runtime_file.hpp"

namespace halvex_lib {

using halvex_core::Result;

asio::awaitable<void> start_hook_server(std::shared_ptr<AppHandle> app, std::uint16_t preferred,
                                        ConsoleLine console) {
  AppState& state = app->state();
  auto server = co_await halvex_core::hook_server::serve(state.shared, preferred);
  if (!server) {
    console(fmt::format("hook server 启动失败: {}", server.error().display()));
    co_return;
  }
  const std::uint16_t port = server->port;

  // Held across the port, the token and the file, so that the registration, the published port
  // and runtime.json agree with each other.
  auto registered = co_await state.hook_server.lock();
  if (registered->has_value()) {
    std::move(*server).stop();
    co_return;
  }
  ignore_result(state.shared->port.set(port),
                "the port lock is only set and read, never held across anything that throws, "
                "so it is never poisoned");
  *registered = std::move(*server);
  app->set_hook_port(port);

  Result<void, storage::StorageError> written;
  {
    // The token is read inside the runtime file's lock: a token change sets runtime_token first
    // and then writes the file under the same lock, so whichever write comes second carries the
    // newer token. Lock order: the runtime file's lock, then runtime_token's; a token change must
    // therefore release runtime_token before it waits for the file's lock.
    const auto file_lock = storage::lock_runtime_file();
    const std::string token = state.runtime_token.get().value_or(std::string());
    written =
        storage::write_runtime(file_lock, app->environment(), port, token, kAppVersion, now_ms());
  }
  if (!written) log.error("写入 Adapter runtime 失败: {}", written.error().display());
  log.info("hook server 127.0.0.1:{}", port);
}

}  // namespace halvex_lib
