#include "hook_server/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "async/spawn.hpp"
#include "base/display.hpp"
#include "base/os_error.hpp"
#include "base/result.hpp"
#include "hook_server/connection.hpp"
#include "hook_server/connection_pool.hpp"
#include "hook_server/log.hpp"
#include "hook_server/router.hpp"
#include "logging/logging.hpp"

namespace halvex_core::hook_server {

namespace {

using tcp = asio::ip::tcp;

// The listen queue holds the connections the kernel has completed and the accept loop has not
// taken in yet. A local client without the token that connects, reads and closes as fast as it can
// keeps a small queue full, and the kernel then drops an agent's connection attempt: the agent
// waits a second, or three, for its retry. The system's own limit (the kernel caps it at
// net.core.somaxconn) absorbs such a flood, and an agent waits behind the queued connections for
// milliseconds instead. Queued connections cost kernel memory only while they are queued.
constexpr int kBacklog = SOMAXCONN;
constexpr std::uint16_t kLastPortOffset = 10;
constexpr std::chrono::seconds kAcceptRetryDelay{1};

constexpr logging::Logger accept_log{"halvex_core::hook_server::accept"};

// A listening socket on 127.0.0.1:port, close-on-exec so that no child process keeps the port bound
// or can accept the API's connections. Address reuse lets a port whose old connections linger in
// TIME_WAIT be bound again; a port with a live listener still cannot be.
// Fails with the system's error number.
[[nodiscard]] Result<int, int> bind_listener(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  const int one = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(error);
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
  ServerTask(const asio::any_io_executor& executor, int listener,
             std::shared_ptr<const Router> router, HookServerOptions options)
      : m_executor(executor),
        m_strand(asio::make_strand(executor)),
        m_acceptor(m_strand),
        m_retry_timer(m_strand),
        m_router(std::move(router)),
        m_options(options),
        m_pool(std::make_shared<ConnectionPool>(options)),
        m_newcomers_per_turn(std::max<std::size_t>(options.max_connections / 16, 1)) {
    m_acceptor.assign(tcp::v4(), listener);
  }

  void start() {
    async::spawn_logged(m_strand, serve_task(shared_from_this()), log, "hook server");
  }

  void abort() {
    asio::post(m_strand, [self = shared_from_this()] {
      self->m_aborted = true;
      boost::system::error_code ignored;
      self->m_acceptor.close(ignored);
      self->m_retry_timer.cancel();
    });
  }

  bool is_finished() const { return m_finished.load(); }

  HookServerCounters counters() const { return m_pool->counters(); }

 private:
  // Accepts connections until aborted, each served as a task of its own so that a slow client
  // holds up no other. The listener closes when this ends.
  static asio::awaitable<void> serve_task(std::shared_ptr<ServerTask> self) {
    struct MarkFinished {
      ServerTask& task;
      ~MarkFinished() {
        boost::system::error_code ignored;
        task.m_acceptor.close(ignored);
        task.m_finished = true;
      }
    } mark{*self};
    co_await self->accept_connections();
  }

  asio::awaitable<void> accept_connections() {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    while (!m_aborted) {
      const auto [wait_error] = co_await m_acceptor.async_wait(tcp::acceptor::wait_read, use_tuple);
      if (m_aborted) co_return;
      if (wait_error) {
        log.error("hook server 异常退出: {}", wait_error.message());
        co_return;
      }
      // At the cap a newcomer closes an older connection that holds no place (or is closed
      // itself when every one holds its place). After every sixteenth of the cap such newcomers
      // the loop gives the runtime a turn, so that the connections already taken in, an agent's
      // among them, are read before newcomers can close them: clients that reconnect as fast as
      // they are closed cannot cycle the whole cap past a request that has just arrived. A turn
      // after each one would let a busy runtime slow the loop to a trickle, and the listen queue
      // would fill with the clients waiting behind it. Below the cap the loop needs no turn of
      // its own: the connections it takes in count at once, so it reaches the cap first.
      std::size_t newcomers_at_cap = 0;
      // accept4 rather than the acceptor's own accept: the accepted socket must be close-on-exec.
      for (;;) {
        const int fd =
            ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          const bool at_cap = m_pool->is_full();
          start_connection(fd);
          if (at_cap && ++newcomers_at_cap >= m_newcomers_per_turn) {
            newcomers_at_cap = 0;
            co_await asio::post(m_strand, asio::use_awaitable);
            if (m_aborted) co_return;
          }
          continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (error == EINTR || is_connection_failure(error)) continue;
        accept_log.error("accept error: {}", base::os_description(error));
        m_retry_timer.expires_after(kAcceptRetryDelay);
        co_await m_retry_timer.async_wait(use_tuple);
        break;
      }
    }
  }

  // Serves the accepted connection as a task of its own, or closes it when it cannot be taken in.
  void start_connection(int fd) {
    // Accepted even at the cap, so that the listener's queue never fills with clients that would
    // then wait for a free place: a connection that holds no place makes room for the newcomer.
    if (!m_pool->make_room()) {
      ::close(fd);
      return;
    }
    tcp::socket socket(asio::make_strand(m_executor));
    boost::system::error_code error;
    socket.assign(tcp::v4(), fd, error);
    if (error) {
      ::close(fd);
      return;
    }
    // Answers go out as soon as they are written; a request/answer exchange gains nothing from
    // coalescing small segments.
    socket.set_option(tcp::no_delay(true), error);
    // The connection reads and writes what it can at once and awaits only the rest: a call on
    // the socket must fail with would_block instead of blocking the worker.
    socket.non_blocking(true, error);
    if (error) return;
    auto connection_executor = socket.get_executor();
    async::spawn_logged(connection_executor,
                        serve_connection(std::move(socket), m_router, m_options, m_pool), log,
                        "hook connection");
  }

  asio::any_io_executor m_executor;
  asio::strand<asio::any_io_executor> m_strand;
  tcp::acceptor m_acceptor;
  asio::steady_timer m_retry_timer;
  std::shared_ptr<const Router> m_router;
  HookServerOptions m_options;
  std::shared_ptr<ConnectionPool> m_pool;
  // Newcomers at the cap taken between two turns of the runtime.
  const std::size_t m_newcomers_per_turn;
  bool m_aborted = false;  // touched on the strand only
  std::atomic<bool> m_finished{false};
};

void ServerTaskHandle::abort() const {
  if (m_task) m_task->abort();
}

bool ServerTaskHandle::is_finished() const {
  return !m_task || m_task->is_finished();
}

HookServerCounters ServerTaskHandle::counters() const {
  return m_task ? m_task->counters() : HookServerCounters{};
}

void HookServer::stop() && {
  task.abort();
}

std::string ServeError::display() const {
  switch (kind) {
    case Kind::PortUnusable:
      return fmt::format("端口 {} 无法使用: {}", port, base::os_description(os_error));
    case Kind::PortsExhausted:
      return fmt::format("端口 {}~{} 全部被占用", port, last_port);
  }
  return fmt::format("端口 {}~{} 全部被占用", port, last_port);
}

asio::awaitable<Result<HookServer, ServeError>> serve_on(std::shared_ptr<SharedState> shared,
                                                         std::uint16_t port,
                                                         HookServerOptions options) {
  auto listener = bind_listener(port);
  if (!listener) co_return std::unexpected(ServeError::port_unusable(port, listener.error()));
  // Port 0 asks the system for a free port; report the one it gave.
  const std::uint16_t actual_port = port != 0 ? port : bound_port(*listener);
  auto routes = router(std::move(shared), actual_port);

  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<ServerTask> task;
  try {
    task = std::make_shared<ServerTask>(executor, *listener, std::move(routes), options);
  } catch (const boost::system::system_error& e) {
    ::close(*listener);
    co_return std::unexpected(ServeError::port_unusable(port, e.code().value()));
  }
  task->start();
  log.info("hook server 监听 127.0.0.1:{}", actual_port);
  co_return HookServer{ServerTaskHandle(std::move(task)), actual_port};
}

asio::awaitable<Result<HookServer, ServeError>> serve(std::shared_ptr<SharedState> shared,
                                                      std::uint16_t preferred,
                                                      HookServerOptions options) {
  // Computed in 32 bits: from 65530 the last port is 65535, not a wrapped-around small number.
  const std::uint32_t last =
      std::min<std::uint32_t>(std::uint32_t{preferred} + kLastPortOffset, 65535);
  for (std::uint32_t port = preferred; port <= last; ++port) {
    auto server = co_await serve_on(shared, static_cast<std::uint16_t>(port), options);
    if (server) co_return server;
    log.warn("{}，尝试下一端口", server.error());
  }
  co_return std::unexpected(
      ServeError::ports_exhausted(preferred, static_cast<std::uint16_t>(last)));
}

}  // namespace halvex_core::hook_server
