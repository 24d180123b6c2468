// Clients that send too slowly, too much or nonsense: each gets its refusal or a closed connection,
// and the server goes on serving everyone else.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hook_server/docs_assets.hpp"
#include "hook_server/request_reader.hpp"
#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"
#include "support/http_client.hpp"
#include "support/test_runtime.hpp"

namespace halvex_core::hook_server {
namespace {

using namespace std::chrono_literals;
using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::request_to;

constexpr std::string_view kEvent =
    R"({"source":"codex","event":"state_change","state":"WORKING"})";
constexpr std::string_view kHostileToken = "hostile-clients-token";

// The request a real adapter sends, with the token the server under test holds.
HttpRequest real_hook_post() {
  return HttpRequest{"POST",
                     "/hook",
                     {{"Content-Type", "application/json"},
                      {"Authorization", "Bearer " + std::string(kHostileToken)}},
                     std::string(kEvent)};
}

class HostileClients : public ::testing::Test {
 protected:
  // Short waits for clients that stall; generous ones (the defaults) where every request is
  // complete, so that a slow machine cannot turn a refusal into a time-out.
  void start(bool short_timeouts) {
    HookServerOptions options;
    options.header_limit = 8 * 1024;
    if (short_timeouts) {
      options.header_timeout = 300ms;
      options.io_timeout = 300ms;
    }
    start_with(options, false);
  }

  // With a bearer token, "still serving" means a request that the handler accepted.
  void start_with(const HookServerOptions& options, bool with_token) {
    auto shared = SharedState::create("0.5.6", [] { return std::uint64_t{1'000}; });
    if (with_token) {
      ASSERT_TRUE(shared->token.set(std::string(kHostileToken)).has_value());
    }
    m_token_set = with_token;
    m_shared = shared;
    auto server = m_runtime.run(serve(shared, test_support::find_free_ports(), options));
    ASSERT_TRUE(server.has_value()) << server.error().display();
    m_port = server->port;
    m_server.emplace(std::move(*server));
  }

  void stop() {
    if (m_server) std::move(*m_server).stop();
    m_server.reset();
  }

  void TearDown() override { stop(); }

  void expect_still_serving() {
    HttpRequest request{
        "POST", "/hook", {{"Content-Type", "application/json"}}, std::string(kEvent)};
    if (m_token_set)
      request.headers.emplace_back("Authorization", "Bearer " + std::string(kHostileToken));
    const auto response = test_support::http_call(m_port, request);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200U);
  }

  test_support::ThreadedRuntime m_runtime;
  std::shared_ptr<SharedState> m_shared;
  std::optional<HookServer> m_server;
  std::uint16_t m_port = 0;
  bool m_token_set = false;
};

TEST_F(HostileClients, StalledRequestsAreClosedWithoutAnAnswer) {
  start(true);
  const std::string cases[] = {
      "POST /hook HTTP/1.1\r\nHost: x\r\nContent-Ty",  // request line and headers never
                                                       // finished
      "",                                              // nothing sent at all
      "POST /hook HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
      "100\r\n\r\n{",  // body unfinished
  };
  for (const auto& wire : cases) {
    SCOPED_TRACE(wire);
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(wire));
    EXPECT_TRUE(connection.wait_closed());
    expect_still_serving();
  }
}

TEST_F(HostileClients, GetTheirRefusalAndAClosedConnection) {
  start(false);
  const std::string three_mib(3 * 1024 * 1024, ' ');
  struct Case {
    const char* name;
    std::string wire;
    unsigned status;
  };
  const Case cases[] = {
      {"headers over the limit",
       "GET /api/health HTTP/1.1\r\nX-Filler: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 400},
      {"malformed header line", "GET /api/health HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"two different lengths",
       "POST /hook HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"announced length over 2 MiB, body not sent",
       "POST /hook HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 3145728\r\n\r\n",
       413},
      {"3 MiB JSON body",
       "POST /hook HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 3145728\r\n\r\n" +
           three_mib,
       413},
      {"3 MiB plain-text body is refused for its type first",
       "POST /hook HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3145728\r\n\r\n" +
           three_mib,
       415},
      {"chunked body over 2 MiB",
       "POST /hook HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
       "chunked\r\n\r\n300000\r\n" +
           three_mib.substr(0, 0x300000) + "\r\n0\r\n\r\n",
       413},
      {"broken chunk framing",
       "POST /hook HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: "
       "chunked\r\n\r\nzz\r\n{}\r\n",
       400},
      {"a body on a route that takes none",
       "GET /api/health HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(c.wire));
    const auto response = connection.receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_TRUE(connection.wait_closed());
    expect_still_serving();
  }
}

TEST_F(HostileClients, SlowClientsDoNotHoldUpOthers) {
  start(true);
  // Many connections that trickle out a header and then stall, opened before a normal client.
  std::vector<HttpConnection> stalled;
  for (int i = 0; i < 64; ++i) {
    stalled.emplace_back(m_port);
    ASSERT_TRUE(stalled.back().send("POST /hook HTTP/1.1\r\nHost: x\r\n"));
  }
  for (int i = 0; i < 20; ++i) expect_still_serving();
  for (auto& connection : stalled) EXPECT_TRUE(connection.wait_closed());
  expect_still_serving();
}

TEST_F(HostileClients, DeeplyNestedBodiesAreRefusedWithoutHarm) {
  start(false);
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
  };
  const std::string head = R"({"source":"a","event":"state_change","state":"B","meta":)";
  std::string deep_objects = head;
  for (int i = 0; i < 100'000; ++i) deep_objects += R"({"a":)";
  std::string deep_arrays = head + R"({"a":)" + std::string(500'000, '[');
  const Case cases[] = {
      {"100 000 nested objects", deep_objects, 400},
      {"500 000 nested arrays", deep_arrays, 400},
      {"100 000 keys in meta",
       [] {
         std::string body = R"({"source":"a","event":"state_change","state":"B","meta":{)";
         for (int i = 0; i < 100'000; ++i) body += "\"k" + std::to_string(i) + "\":0,";
         body.back() = '}';
         return body + "}";
       }(),
       200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Megabytes of nesting take the sanitizer trees a while on a loaded machine: the client waits
    // as long as the server's own read time-out allows.
    const auto response = test_support::http_call(
        m_port, {"POST", "/hook", {{"Content-Type", "application/json"}}, c.body}, 60s);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
  }
  expect_still_serving();
}

// Limits for the rows below: time-outs far beyond any row, so that only the bounds can close a
// connection.
HookServerOptions bounded(std::size_t max_connections = 256,
                          std::size_t body_budget = 64 * 1024 * 1024) {
  HookServerOptions options;
  options.header_limit = 8 * 1024;
  options.header_timeout = 60s;
  options.io_timeout = 60s;
  options.max_connections = max_connections;
  options.body_budget = body_budget;
  return options;
}

std::string chunked_post() {
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n";
}

// The head of a POST /hook announcing a body of `length` bytes, with `extra` header lines.
std::string post_with_length(std::size_t length, std::string_view extra = {}) {
  return "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
         std::string(extra) + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

std::string bearer(std::string_view token) {
  return "Authorization: Bearer " + std::string(token) + "\r\n";
}

// An accepted event, padded in its `meta` to exactly `length` bytes.
std::string event_of_length(std::size_t length) {
  const std::string start =
      R"({"source":"codex","event":"state_change","state":"WORKING","meta":{"pad":")";
  const std::string end = R"("}})";
  return start + std::string(length - start.size() - end.size(), 'x') + end;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Sends `wire` on a connection of its own: the one answer is `status` with `text` (when given),
// nothing more is answered (not even a request pipelined behind), and the server closes.
std::vector<HttpConnection> refused(std::uint16_t port, const std::string& wire, unsigned status,
                                    std::string_view text = {}) {
  std::vector<HttpConnection> connections;
  HttpConnection& connection = connections.emplace_back(port);
  EXPECT_TRUE(connection.send(wire));
  const auto response = connection.receive();
  EXPECT_TRUE(response.has_value());
  if (response) {
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->content_type(), "text/plain; charset=utf-8");
    if (!text.empty()) {
      EXPECT_EQ(response->body, text);
    }
  }
  EXPECT_FALSE(connection.receive().has_value());
  EXPECT_TRUE(connection.wait_closed());
  return connections;
}

bool wait_for(const std::function<bool()>& condition) {
  for (int i = 0; i < 500 && !condition(); ++i) std::this_thread::sleep_for(20ms);
  return condition();
}

TEST_F(HostileClients, CannotMakeTheServerHoldMoreThanItsBounds) {
  constexpr std::string_view kTooLarge = "Failed to buffer the request body: length limit exceeded";
  constexpr std::string_view kBusy = "Failed to buffer the request body: server busy";
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string one_mib(kMiB, 'b');
  const std::string real_post = real_hook_post().to_wire();
  struct Case {
    const char* name;
    HookServerOptions options;
    // The most the server may hold at once, and keep as live connections, in the row.
    std::size_t buffered_limit;
    std::size_t live_limit;
    // Opens the hostile connections and checks what they get; they stay open for the rest of the
    // row.
    std::function<std::vector<HttpConnection>()> attack;
  };
  const Case cases[] = {
      {"endless chunk extension", bounded(), 32 * 1024, 4,
       [&] { return refused(m_port, chunked_post() + "1;a=" + one_mib, 413, kTooLarge); }},
      {"endless trailer", bounded(), 32 * 1024, 4,
       [&] {
         return refused(m_port, chunked_post() + "1\r\n{\r\n0\r\nX-Trailer: " + one_mib, 413,
                        kTooLarge);
       }},
      {"oversize chunk-size line", bounded(), 32 * 1024, 4,
       [&] { return refused(m_port, chunked_post() + std::string(64 * 1024, '0'), 413); }},
      {"chunk-size line of 10,000 hex digits", bounded(), 32 * 1024, 4,
       [&] { return refused(m_port, chunked_post() + std::string(10'000, 'f') + "\r\n", 400); }},
      {"trailer of 10,000 short fields", bounded(), 32 * 1024, 4,
       [&] {
         return refused(m_port, chunked_post() + "1\r\n{\r\n0\r\n" + repeated("a: b\r\n", 10'000),
                        413);
       }},
      {"a request pipelined behind a refused one", bounded(), 32 * 1024, 4,
       [&] {
         return refused(m_port, chunked_post() + std::string(64 * 1024, '0') + "\r\n" + real_post,
                        413);
       }},
      {"cap of 8 and 50 idle connections more", bounded(8), 64 * 1024, 8 + 2,
       [&] {
         std::vector<HttpConnection> idle;
         for (int i = 0; i < 8 + 50; ++i) {
           idle.emplace_back(m_port);
           EXPECT_TRUE(idle.back().send("P"));
         }
         // The oldest ones made room for the newcomers, long before their time-out.
         for (int i = 0; i < 50; ++i) EXPECT_TRUE(idle[i].wait_closed()) << i;
         return idle;
       }},
      {"held bodies past the budget", bounded(256, 5 * kMiB), 5 * kMiB + 64 * 1024, 4 + 2,
       [&] {
         // Two bodies of 2 MiB on their way take 4 MiB of the budget of 5; a third would pass it.
         std::vector<HttpConnection> held;
         for (int i = 0; i < 2; ++i) {
           held.emplace_back(m_port);
           EXPECT_TRUE(held.back().send(post_with_length(kBodyLimit) + "{"));
         }
         EXPECT_TRUE(
             wait_for([&] { return m_server->counters().buffered_bytes >= 2 * kBodyLimit; }));
         auto third = refused(m_port, post_with_length(kBodyLimit) + "{", 503, kBusy);
         held.push_back(std::move(third.front()));
         return held;
       }},
      {"5,000 pipelined posts without the token, never read", bounded(), 32 * 1024, 4,
       [&] {
         std::vector<HttpConnection> connections;
         HttpConnection& connection = connections.emplace_back(m_port, 1s);
         const std::string posts =
             repeated(post_with_length(kEvent.size()) + std::string(kEvent), 5'000);
         // Sent as far as the server takes them: should the answers left unread fill the
         // socket, the server reads no more, and the rest stays with the client.
         for (std::size_t at = 0;
              at < posts.size() && connection.send(std::string_view(posts).substr(at, 4096));
              at += 4096) {
         }
         return connections;
       }},
      {"chunked body past the budget", bounded(256, kMiB), kMiB + 64 * 1024, 4,
       [&] {
         return refused(m_port, chunked_post() + "180000\r\n" + std::string(0x180000, ' '), 503,
                        kBusy);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.options, true);
    const auto hostile = c.attack();
    expect_still_serving();
    const HookServerCounters counters = m_server->counters();
    EXPECT_LE(counters.peak_buffered_bytes, c.buffered_limit);
    EXPECT_LE(counters.live_connections, c.live_limit);
    stop();
  }
}

// One socket to 127.0.0.1:port that a test can half-close.
class RawSocket {
 public:
  explicit RawSocket(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_in address = test_support::loopback_address(port);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~RawSocket() { ::close(m_fd); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // Sends the bytes and then the end of the stream, keeping the socket open for the answer.
  void send_and_finish(std::string_view bytes) {
    EXPECT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ::shutdown(m_fd, SHUT_WR);
  }

  // Everything the server sends until it closes; nothing when it does not close in time.
  std::optional<std::string> read_to_end() {
    std::string received;
    char chunk[4096];
    for (;;) {
      pollfd ready{m_fd, POLLIN, 0};
      if (::poll(&ready, 1, 10'000) <= 0) return std::nullopt;
      const auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) return received;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int m_fd;
};

// Opens a connection to 127.0.0.1:port and closes it at once. Should a handshake wait for its
// retry (on a machine whose system limit keeps every listen queue small), the connection is given
// up after a short while instead, as a client in a hurry would.
void open_and_close(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_in address = test_support::loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    pollfd ready{fd, POLLOUT, 0};
    ::poll(&ready, 1, 50);
  }
  ::close(fd);
}

TEST_F(HostileClients, HalfClosedAndChurningConnectionsLeaveOthersServed) {
  start_with(bounded(), true);
  const std::string real_post = real_hook_post().to_wire();
  struct Case {
    const char* name;
    std::string wire;
    std::string_view answer_start;  // empty: closed without an answer
  };
  const Case cases[] = {
      {"a whole request, then the end of the stream", real_post, "HTTP/1.1 200 "},
      {"part of a head, then the end of the stream", real_post.substr(0, 20), ""},
      {"part of a body, then the end of the stream", real_post.substr(0, real_post.size() - 5),
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket socket(m_port);
    socket.send_and_finish(c.wire);
    const auto received = socket.read_to_end();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->starts_with(c.answer_start)) << *received;
    if (c.answer_start.empty()) {
      EXPECT_EQ(*received, "");
    }
  }

  // 2,000 connections opened and closed at once while a client posts.
  std::thread churn([port = m_port] {
    for (int i = 0; i < 2'000; ++i) open_and_close(port);
  });
  for (int i = 0; i < 50; ++i) expect_still_serving();
  churn.join();
  // Every connection is gone in the end, and with it everything it held.
  EXPECT_TRUE(wait_for([&] { return m_server->counters().live_connections == 0; }));
  EXPECT_EQ(m_server->counters().buffered_bytes, 0U);
}

TEST_F(HostileClients, ABodyThatKeepsComingFastIsCutOffByTheReadTimeOut) {
  HookServerOptions options = bounded();
  options.io_timeout = 300ms;
  start_with(options, true);
  HttpConnection connection(m_port);
  ASSERT_TRUE(connection.send(chunked_post()));
  // One body byte per 4 KiB of chunk extensions: the socket stays readable as long as the server
  // reads, while the body stays far below its limit.
  std::thread sender([&connection] {
    const std::string chunks = repeated("1;" + std::string(4000, 'x') + "\r\na\r\n", 64);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up && connection.send(chunks)) {
    }
  });
  EXPECT_FALSE(connection.receive().has_value());
  EXPECT_TRUE(connection.wait_closed());
  sender.join();
  expect_still_serving();
}

// Connections that a hostile local process keeps against the server: `count` of them, each sending
// its opening bytes as soon as it is connected and each opened anew as soon as the server closes
// it. They run on a thread of their own until the holders are destroyed.
class Holders {
 public:
  struct Kind {
    std::string opening;
    // Sent again on every open connection once the last bytes have gone out: every little while,
    // or at once when `at_full_speed`.
    std::string refresh;
    // A receive buffer of about 1 KiB, set before connecting, and nothing ever read.
    bool never_read = false;
    bool at_full_speed = false;
  };

  Holders(std::uint16_t port, std::size_t count, Kind kind)
      : m_port(port), m_kind(std::move(kind)), m_slots(count) {
    for (Slot& slot : m_slots) open(slot);
    m_thread = std::thread([this] { run(); });
  }
  ~Holders() {
    m_stop = true;
    m_thread.join();
    for (const Slot& slot : m_slots) ::close(slot.fd);
  }
  Holders(const Holders&) = delete;
  Holders& operator=(const Holders&) = delete;

  // How many connections were opened anew after the server closed one.
  std::size_t reopened() const { return m_reopened.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool connecting = false;
    std::string pending;  // not yet sent
  };

  void open(Slot& slot) {
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_kind.never_read) {
      const int size = 1024;
      ::setsockopt(slot.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    const sockaddr_in address = test_support::loopback_address(m_port);
    // In progress, or failed: either way poll tells.
    slot.connecting =
        ::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0;
    slot.pending = m_kind.opening;
  }

  // Sends what the socket takes now; false when the connection failed.
  static bool flush(Slot& slot) {
    while (!slot.pending.empty()) {
      const auto sent =
          ::send(slot.fd, slot.pending.data(), slot.pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) return errno == EAGAIN || errno == EINTR;
      slot.pending.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads and drops what has arrived; false when the server closed.
  static bool discard_input(const Slot& slot) {
    std::array<char, 16 * 1024> sink{};
    for (;;) {
      const auto n = ::recv(slot.fd, sink.data(), sink.size(), MSG_DONTWAIT);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
    }
  }

  // Whether the slot's connection is still open after what poll reported.
  bool serve(Slot& slot, short events) {
    if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    if (slot.connecting && (events & POLLOUT) != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) return false;
      slot.connecting = false;
    }
    if (!slot.connecting && (events & POLLOUT) != 0 && !flush(slot)) return false;
    if ((events & POLLIN) != 0 && !discard_input(slot)) return false;
    // A reader learns of the end of the stream by reading it.
    return !(m_kind.never_read && (events & POLLRDHUP) != 0);
  }

  void run() {
    std::vector<pollfd> ready(m_slots.size());
    auto next_refresh = std::chrono::steady_clock::now();
    while (!m_stop) {
      const bool refresh =
          !m_kind.refresh.empty() && std::chrono::steady_clock::now() >= next_refresh;
      if (refresh && !m_kind.at_full_speed) next_refresh = std::chrono::steady_clock::now() + 50ms;
      for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (refresh && !slot.connecting && slot.pending.empty()) slot.pending = m_kind.refresh;
        short events = POLLRDHUP;
        if (!m_kind.never_read) events |= POLLIN;
        if (slot.connecting || !slot.pending.empty()) events |= POLLOUT;
        ready[i] = pollfd{slot.fd, events, 0};
      }
      if (::poll(ready.data(), ready.size(), 10) <= 0) continue;
      for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (ready[i].revents == 0 || serve(m_slots[i], ready[i].revents)) continue;
        ::close(m_slots[i].fd);
        open(m_slots[i]);
        ++m_reopened;
      }
    }
  }

  std::uint16_t m_port;
  Kind m_kind;
  std::vector<Slot> m_slots;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_reopened{0};
  std::thread m_thread;
};

// The largest file of the docs page: the longest answer a GET can ask for.
std::string_view largest_docs_file() {
  const auto assets = docs_assets();
  return std::ranges::max_element(assets, {},
                                  [](const DocsAsset& asset) { return asset.bytes.size(); })
      ->name;
}

// At the cap only a connection serving a POST /hook that passes the token step keeps its place:
// whatever clients without the token hold, and however fast they come back when closed, an agent
// with it gets through, also when its body comes after its head.
TEST_F(HostileClients, ClientsWithoutTheTokenCannotKeepAnAgentOut) {
  constexpr std::size_t kCap = 16;
  constexpr std::size_t kHolders = kCap + 50;
  constexpr int kTries = 20;
  constexpr int kEnough = 18;
  const std::string get_largest =
      "GET /docs/" + std::string(largest_docs_file()) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  constexpr std::string_view kGetRoot = "GET / HTTP/1.1\r\n\r\n";
  const std::string get_root_16_kib = repeated(kGetRoot, 16 * 1024 / kGetRoot.size());
  struct Case {
    const char* name;
    HookServerOptions options;
    Holders::Kind holders;
    std::size_t count = kHolders;
  };
  const Case cases[] = {
      {"complete heads without their bodies", bounded(kCap), {post_with_length(100), {}, false}},
      {"complete heads with Expect: 100-continue",
       bounded(kCap),
       {post_with_length(100, "Expect: 100-continue\r\n"), {}, false}},
      {"complete heads with a wrong token",
       bounded(kCap),
       {post_with_length(100, bearer("not-the-token")), {}, false}},
      {"pipelined posts, each body sent with the next head",
       bounded(kCap),
       {post_with_length(kEvent.size()), std::string(kEvent) + post_with_length(kEvent.size()),
        false}},
      // More requests than the server reads ahead: a close with unread bytes resets the
      // connection, which is how a client that never reads learns of it.
      {"pipelined GETs of the largest docs file on a small window, never read",
       bounded(kCap),
       {repeated(get_largest, 64 * 1024 / get_largest.size()), {}, true}},
      // The cap's worth of announcements would fill the whole budget.
      {"2 MiB announcements past the token-less part of the budget",
       bounded(kCap, kCap * kBodyLimit),
       {post_with_length(kBodyLimit), {}, false}},
      // Cheap requests, pipelined and every answer read at once: the server always has work at
      // hand for them. Ten times the cap of them, each back as soon as it is closed.
      {"pipelined GETs whose answers are read at full speed, ten times the cap of clients",
       bounded(kCap),
       {get_root_16_kib, get_root_16_kib, false, true},
       kCap + 150},
  };
  const std::string post = real_hook_post().to_wire();
  const std::size_t head_size = post.find("\r\n\r\n") + 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(c.options, true);
    {
      Holders holders(m_port, c.count, c.holders);
      // The server has closed as many of them as there are: at the cap, or with a refusal.
      ASSERT_TRUE(wait_for([&] { return holders.reopened() >= c.count; }));
      // Whole posts, and posts whose body follows in a segment of its own, side by side. Should a
      // head and its body arrive together all the same, that request is only an easier one.
      int whole_answered = 0;
      std::thread whole_agent([&] {
        for (int i = 0; i < kTries; ++i) {
          const auto answer = test_support::http_call(m_port, real_hook_post());
          whole_answered += answer && answer->status == 200 ? 1 : 0;
        }
      });
      int split_answered = 0;
      for (int i = 0; i < kTries; ++i) {
        HttpConnection agent(m_port);
        std::optional<test_support::HttpResponse> answer;
        if (agent.send(std::string_view(post).substr(0, head_size))) {
          std::this_thread::sleep_for(5ms);
          if (agent.send(std::string_view(post).substr(head_size))) answer = agent.receive();
        }
        split_answered += answer && answer->status == 200 ? 1 : 0;
      }
      whole_agent.join();
      EXPECT_GE(whole_answered, kEnough)
          << "whole requests answered 200: " << whole_answered << " of " << kTries;
      EXPECT_GE(split_answered, kEnough)
          << "requests with the body apart answered 200: " << split_answered << " of " << kTries;
    }
    stop();
  }
}

TEST_F(HostileClients, OnlyAnAwaitedBodyThatPassesTheTokenStepKeepsItsPlace) {
  constexpr std::size_t kBody = 256 * 1024;
  const std::string body = event_of_length(kBody);
  const std::string token = bearer(kHostileToken);
  const std::string chunked_with_token =
      "POST /hook HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + token +
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunked_body = event_of_length(kBody + 3);
  struct Case {
    const char* name;
    bool token_set;
    // Sent on the older connection, and the answer it gets before its awaited body (0: none).
    std::string first;
    unsigned first_status;
    // Whether a newcomer at a cap of one is closed in its favour; if so, the rest of the body and
    // the answer to it.
    bool keeps_place;
    std::string rest;
  };
  const Case cases[] = {
      {"a body awaited behind the token", true, post_with_length(kBody, token), 0, true, body},
      {"the same with Expect: 100-continue", true,
       post_with_length(kBody, token + "Expect: 100-continue\r\n"), 100, true, body},
      {"a chunked body on its way behind the token", true,
       chunked_with_token + fmt::format("{:x}\r\n", kBody) + chunked_body.substr(0, kBody) + "\r\n",
       0, true, "3\r\n" + chunked_body.substr(kBody) + "\r\n0\r\n\r\n"},
      {"a body awaited without a token", true, post_with_length(kBody), 0, false, {}},
      {"a body awaited behind a wrong token",
       true,
       post_with_length(kBody, bearer("not-the-token")),
       0,
       false,
       {}},
      {"with no token set, a body awaited without one", false, post_with_length(kBody), 0, true,
       body},
      {"a request with the token pipelined behind one without", true,
       post_with_length(kEvent.size()) + std::string(kEvent) + post_with_length(kBody, token), 401,
       true, body},
      {"a request without the token pipelined behind one with it",
       true,
       real_hook_post().to_wire() + post_with_length(kBody),
       200,
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(bounded(1), c.token_set);
    HttpConnection older(m_port);
    ASSERT_TRUE(older.send(c.first));
    if (c.first_status != 0) {
      const auto first = older.receive();
      ASSERT_TRUE(first.has_value());
      EXPECT_EQ(first->status, c.first_status);
    }
    // Room in the budget is taken for the body once its head has been judged.
    ASSERT_TRUE(wait_for([&] { return m_server->counters().buffered_bytes >= kBody; }));
    const auto newcomer = test_support::http_call(m_port, real_hook_post());
    if (c.keeps_place) {
      EXPECT_FALSE(newcomer.has_value());
      ASSERT_TRUE(older.send(c.rest));
      const auto last = older.receive();
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(last->status, 200U) << last->body;
    } else {
      ASSERT_TRUE(newcomer.has_value());
      EXPECT_EQ(newcomer->status, 200U);
      EXPECT_TRUE(older.wait_closed());
    }
    stop();
  }
}

// The token a head presents decides only the connection's place and its body's share of the
// budget; the answer comes from the token the server holds when the body is in.
TEST_F(HostileClients, TheAnswerFollowsTheTokenHeldOnceTheBodyIsIn) {
  constexpr std::size_t kBody = 256 * 1024;
  constexpr std::string_view kReplacement = "replacement-token";
  struct Case {
    const char* name;
    std::string_view presented;
    unsigned status;
  };
  const Case cases[] = {
      {"the token replaced while its body arrives", kHostileToken, 401},
      {"a head whose token becomes the held one while its body arrives", kReplacement, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_with(bounded(), true);
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(post_with_length(kBody, bearer(c.presented))));
    ASSERT_TRUE(wait_for([&] { return m_server->counters().buffered_bytes >= kBody; }));
    ASSERT_TRUE(m_shared->token.set(std::string(kReplacement)).has_value());
    ASSERT_TRUE(connection.send(event_of_length(kBody)));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status) << answer->body;
    stop();
  }
}

TEST_F(HostileClients, TokenLessBodiesGetOnlyTheirPartOfTheBudget) {
  constexpr std::string_view kBusy = "Failed to buffer the request body: server busy";
  constexpr std::size_t kMiB = 1024 * 1024;
  HookServerOptions options = bounded(256, 4 * kMiB);
  options.token_less_body_budget = kMiB;
  start_with(options, true);
  const std::string token = bearer(kHostileToken);
  const std::string expect_continue = "Expect: 100-continue\r\n";

  // A body without the token fills the token-less part...
  HttpConnection token_less(m_port);
  ASSERT_TRUE(token_less.send(post_with_length(kMiB)));
  ASSERT_TRUE(wait_for([&] { return m_server->counters().buffered_bytes >= kMiB; }));
  // ...past which every body without it is refused, however little it announces...
  for (const std::string& extra : {std::string(), bearer("not-the-token"), expect_continue}) {
    SCOPED_TRACE(extra);
    refused(m_port, post_with_length(1, extra), 503, kBusy);
  }
  // ...while bodies with the token have the rest of the budget, and only they can use it up.
  HttpConnection agent(m_port);
  ASSERT_TRUE(agent.send(post_with_length(2 * kMiB, token)));
  ASSERT_TRUE(wait_for([&] { return m_server->counters().buffered_bytes >= 3 * kMiB; }));
  HttpConnection continued(m_port);
  ASSERT_TRUE(continued.send(post_with_length(kMiB, token + expect_continue)));
  const auto go_on = continued.receive();
  ASSERT_TRUE(go_on.has_value());
  EXPECT_EQ(go_on->status, 100U);
  refused(m_port, post_with_length(1, token), 503, kBusy);

  ASSERT_TRUE(agent.send(event_of_length(2 * kMiB)));
  const auto agent_answer = agent.receive();
  ASSERT_TRUE(agent_answer.has_value());
  EXPECT_EQ(agent_answer->status, 200U);
  ASSERT_TRUE(continued.send(event_of_length(kMiB)));
  const auto continued_answer = continued.receive();
  ASSERT_TRUE(continued_answer.has_value());
  EXPECT_EQ(continued_answer->status, 200U);
}

}  // namespace
}  // namespace halvex_core::hook_server
