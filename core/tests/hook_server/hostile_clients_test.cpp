// Clients that send too slowly, too much or nonsense: each gets its refusal or a closed connection,
// and the server goes on serving everyone else.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    auto server =
        m_runtime.run(serve(SharedState::create("0.5.6", [] { return std::uint64_t{1'000}; }),
                            test_support::find_free_ports(), options));
    ASSERT_TRUE(server.has_value()) << server.error().display();
    m_port = server->port;
    m_server.emplace(std::move(*server));
  }

  void TearDown() override {
    if (m_server) std::move(*m_server).stop();
  }

  void expect_still_serving() {
    const auto response = test_support::http_call(
        m_port, {"POST", "/hook", {{"Content-Type", "application/json"}}, std::string(kEvent)});
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200U);
  }

  test_support::ThreadedRuntime m_runtime;
  std::optional<HookServer> m_server;
  std::uint16_t m_port = 0;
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

}  // namespace
}  // namespace halvex_core::hook_server
