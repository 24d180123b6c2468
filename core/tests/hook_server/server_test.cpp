// Starting and stopping the hook server: the port fall-back, the loopback-only listener and its
// queue, stop, and sockets that child processes do not inherit.

#include "hook_server/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hook_server/shared_state.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::hook_server {
namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::PortBlocker;
using test_support::request_to;

std::shared_ptr<SharedState> new_shared_state() {
  return SharedState::create("0.5.6", [] { return std::uint64_t{1'000}; });
}

// Whether a TCP connection to address:port is accepted.
bool accepts_connections(const char* address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &target.sin_addr);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  ::close(fd);
  return connected;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::vector<std::string> warnings(const test_support::LogCapture& capture) {
  return capture.messages(logging::Level::Warn);
}

TEST(HookServerStart, FallsBackToTheNextFreePort) {
  struct Case {
    const char* name;
    unsigned taken;  // how many ports from the preferred one on are held by another listener
  };
  const Case cases[] = {
      {"preferred port free", 0}, {"first port taken", 1}, {"first three ports taken", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ThreadedRuntime runtime;
    const std::uint16_t base = test_support::find_free_ports(11);
    ASSERT_NE(base, 0);
    std::vector<PortBlocker> blockers;
    for (unsigned i = 0; i < c.taken; ++i) {
      blockers.emplace_back(static_cast<std::uint16_t>(base + i));
      ASSERT_TRUE(blockers.back().holds());
    }
    test_support::LogCapture capture;
    auto server = runtime.run(serve(new_shared_state(), base));
    ASSERT_TRUE(server.has_value()) << server.error().display();
    EXPECT_EQ(server->port, base + c.taken);

    std::vector<std::string> expected;
    for (unsigned i = 0; i < c.taken; ++i) {
      expected.push_back(
          fmt::format("端口 {} 无法使用: Address already in use，尝试下一端口", base + i));
    }
    EXPECT_EQ(warnings(capture), expected);
    EXPECT_EQ(capture.messages(logging::Level::Info),
              std::vector<std::string>{fmt::format("hook server 监听 127.0.0.1:{}", server->port)});
    const auto health = test_support::http_call(server->port, request_to("GET", "/api/health"));
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200U);
    std::move(*server).stop();
  }
}

TEST(HookServerStart, FailsWhenEveryPortOfTheRangeIsTaken) {
  test_support::ThreadedRuntime runtime;
  const std::uint16_t base = test_support::find_free_ports(11);
  ASSERT_NE(base, 0);
  std::vector<PortBlocker> blockers;
  for (unsigned i = 0; i < 11; ++i) blockers.emplace_back(static_cast<std::uint16_t>(base + i));
  test_support::LogCapture capture;
  const auto server = runtime.run(serve(new_shared_state(), base));
  ASSERT_FALSE(server.has_value());
  EXPECT_EQ(server.error(), ServeError::ports_exhausted(base, base + 10));
  EXPECT_EQ(server.error().display(), fmt::format("端口 {}~{} 全部被占用", base, base + 10));
  EXPECT_EQ(warnings(capture).size(), 11U);
  EXPECT_EQ(warnings(capture).back(),
            fmt::format("端口 {} 无法使用: Address already in use，尝试下一端口", base + 10));
}

TEST(HookServerStart, TheRangeEndsAtTheLastPort) {
  struct Case {
    std::uint16_t preferred;
    std::size_t attempts;
  };
  for (const Case c : {Case{65530, 6}, Case{65535, 1}}) {
    SCOPED_TRACE(c.preferred);
    test_support::ThreadedRuntime runtime;
    // Taken here or by someone else: either way none of these ports can be bound.
    std::vector<PortBlocker> blockers;
    for (std::uint32_t port = c.preferred; port <= 65535; ++port)
      blockers.emplace_back(static_cast<std::uint16_t>(port));
    test_support::LogCapture capture;
    const auto server = runtime.run(serve(new_shared_state(), c.preferred));
    ASSERT_FALSE(server.has_value());
    EXPECT_EQ(server.error().display(), fmt::format("端口 {}~65535 全部被占用", c.preferred));
    EXPECT_EQ(warnings(capture).size(), c.attempts);
  }
}

TEST(HookServerStart, ListensOnTheLoopbackAddressOnly) {
  test_support::ThreadedRuntime runtime;
  auto server = runtime.run(serve(new_shared_state(), test_support::find_free_ports()));
  ASSERT_TRUE(server.has_value()) << server.error().display();
  EXPECT_TRUE(accepts_connections("127.0.0.1", server->port));
  // Another address of the loopback network reaches this machine, but not this listener.
  EXPECT_FALSE(accepts_connections("127.0.0.2", server->port));
  std::move(*server).stop();
}

// The kernel's cap on every listener's queue, or nothing when it cannot be read.
std::optional<long> system_listen_queue_cap() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long cap = 0;
  if (!(file >> cap)) return std::nullopt;
  return cap;
}

// Non-blocking client sockets, closed when the test ends however it ends.
class ClientSockets {
 public:
  ClientSockets() = default;
  ~ClientSockets() {
    for (const int fd : m_fds) ::close(fd);
  }
  ClientSockets(const ClientSockets&) = delete;
  ClientSockets& operator=(const ClientSockets&) = delete;

  // Starts a connection attempt to 127.0.0.1:port that completes without the caller.
  void connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    m_fds.push_back(fd);
    const sockaddr_in address = test_support::loopback_address(port);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(result == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }

  const std::vector<int>& fds() const { return m_fds; }

 private:
  std::vector<int> m_fds;
};

// Whether the socket's connection attempt has completed: writable, with no error, established.
bool is_established(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
  tcp_info info{};
  socklen_t info_length = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
         info.tcpi_state == TCP_ESTABLISHED;
}

// A flood of connection attempts that arrives faster than the server takes them in waits in the
// listener's queue: it is not dropped by the kernel, which would make each attempt behind it (an
// agent's among them) wait a second or more for its retry.
TEST(HookServerStart, ItsListenQueueHoldsAFloodOfConnectionsNotYetTakenIn) {
  // More than a queue of 128 holds, fewer than the connection cap, so that no cap rule comes in.
  constexpr std::size_t kAttempts = 200;
  static_assert(kAttempts < HookServerOptions{}.max_connections);
  const auto system_cap = system_listen_queue_cap();
  if (!system_cap || *system_cap < static_cast<long>(kAttempts)) {
    GTEST_SKIP() << "net.core.somaxconn is "
                 << (system_cap ? std::to_string(*system_cap) : "unreadable")
                 << ": this machine's kernel queues fewer than " << kAttempts
                 << " connections on any listener";
  }

  // One thread that the test steps itself: while it takes no step the server accepts nothing,
  // and only the kernel completes the connection attempts, into the listener's queue.
  boost::asio::io_context io;
  auto server = test_support::step_until_done(io, serve_on(new_shared_state(), 0));
  ASSERT_TRUE(server.has_value()) << server.error().display();
  ClientSockets clients;
  for (std::size_t i = 0; i < kAttempts; ++i)
    ASSERT_NO_FATAL_FAILURE(clients.connect_to(server->port));

  // A dropped attempt is retried by the kernel after a second at the earliest.
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  std::size_t established = 0;
  for (;;) {
    established = static_cast<std::size_t>(std::ranges::count_if(clients.fds(), is_established));
    if (established == kAttempts || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(established, kAttempts) << "connection attempts completed within a second";

  // Then the server takes every one of them in and answers it.
  constexpr std::string_view kRequest = "GET /api/health HTTP/1.1\r\n\r\n";
  for (const int fd : clients.fds()) {
    EXPECT_EQ(::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(kRequest.size()));
  }
  std::vector<std::string> received(kAttempts);
  const auto is_answered = [](const std::string& bytes) {
    return bytes.find("\r\n\r\n") != std::string::npos;
  };
  const auto answering_ends = std::chrono::steady_clock::now() + 30s;
  while (!std::ranges::all_of(received, is_answered) &&
         std::chrono::steady_clock::now() < answering_ends) {
    io.run_for(10ms);
    for (std::size_t i = 0; i < kAttempts; ++i) {
      char buffer[1024];
      const auto n = ::recv(clients.fds()[i], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) received[i].append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_EQ(std::ranges::count_if(received,
                                  [&](const std::string& bytes) {
                                    return is_answered(bytes) && bytes.starts_with("HTTP/1.1 200 ");
                                  }),
            static_cast<long>(kAttempts));
  std::move(*server).stop();
  io.run_for(50ms);
}

TEST(HookServerStop, RefusesNewConnectionsAndFinishesTheRequestInProgress) {
  test_support::ThreadedRuntime runtime;
  auto shared = new_shared_state();
  auto server = runtime.run(serve(shared, test_support::find_free_ports()));
  ASSERT_TRUE(server.has_value()) << server.error().display();
  const std::uint16_t port = server->port;

  // A request whose body is still on its way when the server stops.
  const std::string body = R"({"source":"codex","event":"state_change","state":"WORKING"})";
  HttpConnection in_progress(port);
  HttpRequest head{"POST", "/hook", {{"Content-Type", "application/json"}}, ""};
  head.headers.emplace_back("Content-Length", std::to_string(body.size()));
  ASSERT_TRUE(in_progress.send(head.to_wire()));
  // The connection is being served once a full request on another connection was answered after it.
  ASSERT_TRUE(test_support::http_call(port, request_to("GET", "/api/health")).has_value());

  const auto task = server->task;
  std::move(*server).stop();
  EXPECT_TRUE(eventually([&] { return task.is_finished(); }));
  EXPECT_TRUE(eventually([&] { return !accepts_connections("127.0.0.1", port); }));

  ASSERT_TRUE(in_progress.send(body));
  const auto answer = in_progress.receive();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200U);
  EXPECT_EQ(answer->body, R"({"ok":true,"applied":true,"detail":"state=WORKING applied=true"})");
}

// The inodes of this process's sockets bound to the port (the listener and accepted connections).
std::set<std::string> socket_inodes_on(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family != AF_INET || ntohs(address.sin_port) != port) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) inodes.insert(target.string());
  }
  return inodes;
}

TEST(HookServerStart, ChildProcessesInheritNoneOfItsSockets) {
  test_support::ThreadedRuntime runtime;
  auto server = runtime.run(serve(new_shared_state(), test_support::find_free_ports()));
  ASSERT_TRUE(server.has_value()) << server.error().display();
  HttpConnection client(server->port);
  ASSERT_TRUE(client.request(request_to("GET", "/api/health"))
                  .has_value());  // an accepted connection is open now

  const auto ours = socket_inodes_on(server->port);
  ASSERT_GE(ours.size(), 2U);  // the listener and the accepted connection
  FILE* child = ::popen("ls -l /proc/self/fd/ 2>/dev/null", "r");
  ASSERT_NE(child, nullptr);
  std::string listing;
  char line[512];
  while (std::fgets(line, sizeof line, child) != nullptr) listing += line;
  ::pclose(child);
  for (const auto& inode : ours)
    EXPECT_EQ(listing.find(inode), std::string::npos) << inode << "\n" << listing;
  std::move(*server).stop();
}

}  // namespace
}  // namespace halvex_core::hook_server
