// Starting and stopping the hook server: the port fall-back, the loopback-only listener, stop, and
// sockets that child processes do not inherit.

#include "hook_server/server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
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
