#include "hook_server/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "hook_server/connection.hpp"
#include "hook_server/router.hpp"
#include "logging/logging.hpp"

namespace halvex_core::hook_server {

namespace {

using tcp = asio::ip::tcp;

constexpr int kBacklog = 128;
constexpr std::uint16_t kLastPortOffset = 10;
constexpr std::chrono::seconds kAcceptRetryDelay{1};

const logging::Logger& server_log() {
  static const auto log = logging::logger("halvex_core::hook_server");
  return log;
}

const logging::Logger& accept_log() {
  static const auto log = logging::logger("halvex_core::hook_server::accept");
  return log;
}

std::string os_error_text(int error) { return std::generic_category().message(error); }

// A listening socket on 127.0.0.1:port, close-on-exec so that no child process keeps the port bound
// or can accept the API's connections. Address reuse lets a port whose old connections linger in
// TIME_WAIT be bound again; a port with a live listener still cannot be.
std::expected<int, std::string> bind_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error_text(error));
  }
  return fd;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

// Accept failures that concern only the one incoming connection.
bool is_connection_failure(int error) {
  return error == ECONNABORTED || error == ECONNREFUSED || error == ECONNRESET || error == EPROTO;
}

}  // namespace

class ServerTask : public std::enable_shared_from_this<ServerTask> {
 public:
  ServerTask(const asio::any_io_executor& executor, int listener, std::shared_ptr<const Router> router,
             HookServerOptions options)
      : executor_(executor),
        strand_(asio::make_strand(executor)),
        acceptor_(strand_),
        retry_timer_(strand_),
        router_(std::move(router)),
        options_(options) {
    acceptor_.assign(tcp::v4(), listener);
  }

  void start() {
    asio::co_spawn(strand_, serve_task(shared_from_this()), [](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        server_log().error(fmt::format("hook server 异常退出: {}", e.what()));
      }
    });
  }

  void abort() {
    asio::post(strand_, [self = shared_from_this()] {
      self->aborted_ = true;
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_timer_.cancel();
    });
  }

  bool is_finished() const { return finished_.load(); }

 private:
  // Accepts connections until aborted, each served as a task of its own so that a slow client
  // holds up no other. The listener closes when this ends.
  static asio::awaitable<void> serve_task(std::shared_ptr<ServerTask> self) {
    struct MarkFinished {
      ServerTask& task;
      ~MarkFinished() {
        boost::system::error_code ignored;
        task.acceptor_.close(ignored);
        task.finished_ = true;
      }
    } mark{*self};
    co_await self->accept_connections();
  }

  asio::awaitable<void> accept_connections() {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    while (!aborted_) {
      const auto [wait_error] = co_await acceptor_.async_wait(tcp::acceptor::wait_read, use_tuple);
      if (aborted_) co_return;
      if (wait_error) {
        server_log().error(fmt::format("hook server 异常退出: {}", wait_error.message()));
        co_return;
      }
      // accept4 rather than the acceptor's own accept: the accepted socket must be close-on-exec.
      for (;;) {
        const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          start_connection(fd);
          continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == EINTR || is_connection_failure(error)) continue;
        accept_log().error(fmt::format("accept error: {}", os_error_text(error)));
        retry_timer_.expires_after(kAcceptRetryDelay);
        co_await retry_timer_.async_wait(use_tuple);
        break;
      }
    }
  }

  void start_connection(int fd) {
    tcp::socket socket(asio::make_strand(executor_));
    boost::system::error_code error;
    socket.assign(tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
      return;
    }
    // Answers go out as soon as they are written; a request/answer exchange gains nothing from
    // coalescing small segments.
    socket.set_option(tcp::no_delay(true), error);
    auto connection_executor = socket.get_executor();
    asio::co_spawn(connection_executor, serve_connection(std::move(socket), router_, options_),
                   [](std::exception_ptr failure) {
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& e) {
                       server_log().error(fmt::format("hook 连接异常结束: {}", e.what()));
                     }
                   });
  }

  asio::any_io_executor executor_;
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::shared_ptr<const Router> router_;
  HookServerOptions options_;
  bool aborted_ = false;  // touched on the strand only
  std::atomic<bool> finished_{false};
};

void ServerTaskHandle::abort() const {
  if (task_) task_->abort();
}

bool ServerTaskHandle::is_finished() const { return !task_ || task_->is_finished(); }

void HookServer::stop() && { task.abort(); }

asio::awaitable<std::expected<HookServer, std::string>> serve_on(std::shared_ptr<SharedState> shared,
                                                                 std::uint16_t port, HookServerOptions options) {
  auto routes = router(std::move(shared));
  auto listener = bind_listener(port);
  if (!listener) co_return std::unexpected(fmt::format("端口 {} 无法使用: {}", port, listener.error()));
  // Port 0 asks the system for a free port; report the one it gave.
  const std::uint16_t actual_port = port != 0 ? port : bound_port(*listener);

  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<ServerTask> task;
  try {
    task = std::make_shared<ServerTask>(executor, *listener, std::move(routes), options);
  } catch (const boost::system::system_error& e) {
    ::close(*listener);
    co_return std::unexpected(fmt::format("端口 {} 无法使用: {}", port, e.code().message()));
  }
  task->start();
  server_log().info(fmt::format("hook server 监听 127.0.0.1:{}", actual_port));
  co_return HookServer{ServerTaskHandle(std::move(task)), actual_port};
}

asio::awaitable<std::expected<HookServer, std::string>> serve(std::shared_ptr<SharedState> shared,
                                                              std::uint16_t preferred, HookServerOptions options) {
  // Computed in 32 bits: from 65530 the last port is 65535, not a wrapped-around small number.
  const std::uint32_t last = std::min<std::uint32_t>(std::uint32_t{preferred} + kLastPortOffset, 65535);
  for (std::uint32_t port = preferred; port <= last; ++port) {
    auto server = co_await serve_on(shared, static_cast<std::uint16_t>(port), options);
    if (server) co_return server;
    server_log().warn(fmt::format("{}，尝试下一端口", server.error()));
  }
  co_return std::unexpected(fmt::format("端口 {}~{} 全部被占用", preferred, last));
}

}  // namespace halvex_core::hook_server
