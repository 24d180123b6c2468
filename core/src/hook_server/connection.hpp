#pragma once
// One accepted connection of the hook server: HTTP/1.1 requests one after another (keep-alive,
// pipelining, one pipelined request per turn of the runtime, `Expect: 100-continue`), the body
// refusals that come before any handler, and the limits of HookServerOptions, shared with the
// other connections of its server through a pool.

#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "async/awaitable.hpp"
#include "hook_server/server.hpp"

namespace halvex_core::hook_server {

class ConnectionPool;
class Router;

// Serves requests on `socket` until the client closes, a limit is hit, or an answer closes the
// connection. Never throws for what the client does. The connection joins `pool` at once, before
// the returned task runs, and leaves it when it closes.
asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket,
                                       std::shared_ptr<const Router> router,
                                       HookServerOptions options,
                                       std::shared_ptr<ConnectionPool> pool);

}  // namespace halvex_core::hook_server
