#pragma once
// The running hook server: binds the hook API to 127.0.0.1, trying the preferred port and up to ten
// after it, and serves every connection as a task of its own on the caller's executor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "async/awaitable.hpp"
#include "base/result.hpp"

namespace halvex_core::state {
class SharedState;
}  // namespace halvex_core::state

namespace halvex_core::hook_server {

namespace asio = boost::asio;

using state::SharedState;

// Limits that protect the server from clients that send slowly, too much, never finish, or open
// more connections than it can hold. The defaults never get in the way of a well-behaved client;
// tests shrink them.
struct HookServerOptions {
  // Time for a request's line and headers to arrive; also how long an idle kept-alive connection
  // stays open. Short: a connection without a complete head is one that a client holds for nothing.
  std::chrono::milliseconds header_timeout{5'000};
  // Time for a request body to arrive and for an answer to be taken by the client.
  std::chrono::milliseconds io_timeout{30'000};
  // Bytes of request line and headers together. A connection's read buffer holds at most a few KiB
  // more, which also bounds a chunk-size line, its extensions and a trailer.
  std::size_t header_limit = 16 * 1024;
  // Live connections. At the cap a newcomer takes the place of the oldest connection that holds
  // none: only one serving a POST /hook that passes the token step keeps its place.
  std::size_t max_connections = 256;
  // Bytes of request bodies held across all connections while they arrive; a request that would
  // pass it is answered 503.
  std::size_t body_budget = 64 * 1024 * 1024;
  // The part of body_budget that bodies of requests failing the token step may hold together (a
  // quarter by default), so that a client without the token cannot make an agent's body wait for
  // room.
  std::size_t token_less_body_budget = 16 * 1024 * 1024;
};

// What the server holds at the moment, for tests and diagnostics.
struct HookServerCounters {
  std::size_t live_connections = 0;
  // Read buffers and request bodies held now, and the most held at once since the start.
  std::size_t buffered_bytes = 0;
  std::size_t peak_buffered_bytes = 0;
};

class ServerTask;

// The server task as its holder sees it. Dropping the handle leaves the task running. A
// default-constructed handle refers to no task.
class ServerTaskHandle {
 public:
  ServerTaskHandle() = default;
  explicit ServerTaskHandle(std::shared_ptr<ServerTask> task) : m_task(std::move(task)) {}

  // Asks the task to close its listener; does not wait.
  void abort() const;

  // Whether the accept loop has ended (aborted, or failed).
  bool is_finished() const;

  // The counters of the task's connections (all zero for no task).
  HookServerCounters counters() const;

 private:
  std::shared_ptr<ServerTask> m_task;
};

struct HookServer {
  ServerTaskHandle task;
  std::uint16_t port = 0;

  // Stops accepting connections and closes the listener once the task has seen the request;
  // returns at once. Connections already accepted run on until they end.
  void stop() &&;

  HookServerCounters counters() const { return task.counters(); }
};

// Why no server was started.
struct ServeError {
  enum class Kind {
    PortUnusable,    // the one port tried cannot be bound
    PortsExhausted,  // no port from the preferred one to the last can be bound
  };

  Kind kind = Kind::PortUnusable;
  std::uint16_t port = 0;       // the port tried; for PortsExhausted the preferred one
  std::uint16_t last_port = 0;  // PortsExhausted: the last port tried
  int os_error = 0;             // PortUnusable: the system's error number

  static ServeError port_unusable(std::uint16_t port, int os_error) {
    return {Kind::PortUnusable, port, port, os_error};
  }
  static ServeError ports_exhausted(std::uint16_t preferred, std::uint16_t last) {
    return {Kind::PortsExhausted, preferred, last, 0};
  }

  // "端口 {} 无法使用: {}" with the system's text, "端口 {}~{} 全部被占用".
  std::string display() const;

  friend bool operator==(const ServeError&, const ServeError&) = default;
};

// Tries `preferred` up to min(preferred + 10, 65535) in ascending order and returns the first
// server that binds; PortsExhausted when none does.
[[nodiscard]] asio::awaitable<Result<HookServer, ServeError>> serve(
    std::shared_ptr<SharedState> shared, std::uint16_t preferred, HookServerOptions options = {});

// One attempt on exactly `port`: PortUnusable when it cannot be bound.
[[nodiscard]] asio::awaitable<Result<HookServer, ServeError>> serve_on(
    std::shared_ptr<SharedState> shared, std::uint16_t port, HookServerOptions options = {});

}  // namespace halvex_core::hook_server
