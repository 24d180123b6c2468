// Every connection gets its turn: a client that pipelines many requests has them answered one per
// turn of the runtime, so a client with a single request is not kept waiting behind them.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"
#include "support/http_client.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::hook_server {
namespace {

using namespace std::chrono_literals;

// A blocking client socket whose received bytes can be looked at without taking them.
class Client {
 public:
  explicit Client(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = test_support::loopback_address(port);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~Client() { ::close(m_fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view bytes) {
    EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // How many answers have arrived so far, left in the socket.
  std::size_t answers() const {
    std::string received(64 * 1024, '\0');
    const auto n = ::recv(m_fd, received.data(), received.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return 0;
    received.resize(static_cast<std::size_t>(n));
    std::size_t count = 0;
    for (auto at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
      ++count;
    }
    return count;
  }

 private:
  int m_fd;
};

TEST(FairTurns, APipelinedQueueIsAnsweredOnePerTurnWhileAnotherClientWaits) {
  // One thread that the test steps itself: each step runs one handler, and nothing runs between
  // steps, so what the sockets hold after a step is what the server has done so far.
  boost::asio::io_context io;
  auto shared = SharedState::create("0.5.6", [] { return std::uint64_t{1'000}; });
  auto server = test_support::step_until_done(io, serve_on(shared, 0));
  ASSERT_TRUE(server.has_value()) << server.error().display();

  // Both queues are in the server's sockets before the server takes its first step. A's twenty
  // requests, 360 bytes, come in one segment that one read takes whole.
  constexpr std::string_view kRequest = "GET / HTTP/1.1\r\n\r\n";
  constexpr std::size_t kPipelined = 20;
  Client a(server->port);
  Client b(server->port);
  std::string queue;
  for (std::size_t i = 0; i < kPipelined; ++i) queue += kRequest;
  a.send(queue);
  b.send(kRequest);

  std::optional<std::size_t> a_answered_before_b;
  for (int step = 0; step < 10'000 && !a_answered_before_b; ++step) {
    io.run_one_for(1s);
    if (b.answers() > 0) a_answered_before_b = a.answers();
  }
  ASSERT_TRUE(a_answered_before_b.has_value()) << "B was never answered";
  EXPECT_LE(*a_answered_before_b, 1U);

  // A's queue is answered whole all the same.
  for (int step = 0; step < 10'000 && a.answers() < kPipelined; ++step) io.run_one_for(1s);
  EXPECT_EQ(a.answers(), kPipelined);
  std::move(*server).stop();
  io.run_for(50ms);
}

}  // namespace
}  // namespace halvex_core::hook_server
