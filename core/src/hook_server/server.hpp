#pragma once
// The running hook server: binds the hook API to 127.0.0.1, trying the preferred port and up to ten
// after it, and serves every connection as a task of its own on the caller's executor.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace halvex_core::hook_server {

namespace asio = boost::asio;

class SharedState;

// Limits that protect the server from clients that send slowly, too much, or never finish. The
// defaults never get in the way of a well-behaved client; tests shrink them.
struct HookServerOptions {
  // Time for a request's line and headers to arrive; also how long an idle kept-alive connection
  // stays open.
  std::chrono::milliseconds header_timeout{30'000};
  // Time for a request body to arrive and for an answer to be taken by the client.
  std::chrono::milliseconds io_timeout{30'000};
  // Bytes of request line and headers together.
  std::size_t header_limit = 16 * 1024;
};

class ServerTask;

// The server task as its holder sees it. Dropping the handle leaves the task running. A
// default-constructed handle refers to no task.
class ServerTaskHandle {
 public:
  ServerTaskHandle() = default;
  explicit ServerTaskHandle(std::shared_ptr<ServerTask> task) : task_(std::move(task)) {}

  // Asks the task to close its listener; does not wait.
  void abort() const;

  // Whether the accept loop has ended (aborted, or failed).
  bool is_finished() const;

 private:
  std::shared_ptr<ServerTask> task_;
};

struct HookServer {
  ServerTaskHandle task;
  std::uint16_t port = 0;

  // Stops accepting connections and closes the listener once the task has seen the request;
  // returns at once. Connections already accepted run on until they end.
  void stop() &&;
};

// Tries `preferred` up to min(preferred + 10, 65535) in ascending order and returns the first
// server that binds; "端口 {}~{} 全部被占用" when none does.
[[nodiscard]] asio::awaitable<std::expected<HookServer, std::string>> serve(std::shared_ptr<SharedState> shared,
                                                                            std::uint16_t preferred,
                                                                            HookServerOptions options = {});

// One attempt on exactly `port`: "端口 {} 无法使用: {}" when it cannot be bound.
[[nodiscard]] asio::awaitable<std::expected<HookServer, std::string>> serve_on(std::shared_ptr<SharedState> shared,
                                                                               std::uint16_t port,
                                                                               HookServerOptions options = {});

}  // namespace halvex_core::hook_server
