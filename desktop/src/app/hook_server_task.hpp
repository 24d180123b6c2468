#pragma once
// The hook-server task: starts the local hook server, registers it in the application state,
// publishes its port, and writes runtime.json, which tells the agent-side adapter where to post
// and with which token.

#include <cstdint>
#include <memory>

#include "app/app_handle.hpp"
#include "app/console.hpp"
#include "async/awaitable.hpp"

namespace halvex_lib {

// Binds the first free port from `preferred` (and the ten after it). No free port: the line
// "hook server 启动失败: {}" goes to `console`, and no runtime.json is written. A server already
// registered stays, and the new one is stopped. Otherwise the server is registered, its port
// published in the shared state and the handle, runtime.json written with the token in effect
// (a failure logged at ERROR), and "hook server 127.0.0.1:{port}" logged at INFO either way.
asio::awaitable<void> start_hook_server(std::shared_ptr<AppHandle> app, std::uint16_t preferred,
                                        ConsoleLine console);

}  // namespace halvex_lib
