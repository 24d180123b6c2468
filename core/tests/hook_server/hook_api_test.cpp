// The hook API over a real loopback connection: every route, every refusal kind, the token rules,
// the answers' exact bodies and content types, and HTTP/1.1 behaviour (HEAD, keep-alive,
// pipelining, 100-continue).

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hook_server/docs_assets.hpp"
#include "hook_server/server.hpp"
#include "hook_server/shared_state.hpp"
#include "support/http_client.hpp"
#include "support/poisoned_lock.hpp"
#include "support/test_runtime.hpp"
#include "theme/builtin.hpp"

namespace halvex_core::hook_server {
namespace {

using test_support::HttpConnection;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::request_to;

constexpr std::string_view kToken = "s3cret-Token_48";
constexpr std::uint64_t kStartMs = 1'000;
constexpr std::string_view kDefaultDevice =
    R"({"connected":false,"reconnecting":false,"address":null,"name":null,"fwVersion":null,)"
    R"("hardwareVariant":null,"capabilityBits":null,"batteryMv":null,"batteryPercent":null,)"
    R"("powerSource":null,"chargeState":null,"powerFlags":null})";
constexpr std::string_view kUnauthorized =
    R"({"ok":false,"code":"UNAUTHORIZED","detail":"token 不匹配"})";
constexpr std::string_view kBadName =
    R"({"ok":false,"code":"INVALID_REQUEST","detail":"source/state 命名非法（允许字母数字_-，≤64）"})";

std::string event_body(std::string_view source, std::string_view state,
                       std::string_view event = "state_change") {
  return nlohmann::json{{"source", source}, {"event", event}, {"state", state}}.dump();
}

HttpRequest post_hook(std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  return HttpRequest{"POST", "/hook", std::move(headers), std::move(body)};
}

std::vector<std::pair<std::string, std::string>> json_with_token(std::string_view token = kToken) {
  return {{"Content-Type", "application/json"}, {"Authorization", fmt::format("Bearer {}", token)}};
}

// A hook server on a free port over a fresh shared state: the built-in "default" theme active, a
// clock that stands at kStartMs, and optionally a bearer token.
class HookApi : public ::testing::Test {
 protected:
  void start(std::optional<std::string> token) {
    m_shared = SharedState::create("0.5.6", [this] { return m_now_ms.load(); });
    auto theme = theme::load_builtin("default");
    ASSERT_TRUE(theme.has_value());
    ASSERT_TRUE(m_shared->theme.set(std::make_shared<const theme::ThemeFile>(std::move(*theme)))
                    .has_value());
    ASSERT_TRUE(m_shared->token.set(std::move(token)).has_value());
    auto server = m_runtime.run(serve(m_shared, test_support::find_free_ports()));
    ASSERT_TRUE(server.has_value()) << server.error().display();
    m_port = server->port;
    ASSERT_TRUE(m_shared->port.set(m_port).has_value());
    m_server.emplace(std::move(*server));
  }

  void TearDown() override {
    if (m_server) std::move(*m_server).stop();
  }

  HttpResponse call(const HttpRequest& request) {
    auto response = test_support::http_call(m_port, request);
    EXPECT_TRUE(response.has_value()) << request.method << " " << request.target;
    return response.value_or(HttpResponse{});
  }

  std::string status_json(std::string_view business) const {
    return fmt::format(
        R"({{"service":{{"version":"0.5.6","port":{},"tokenEnabled":{}}},"device":{},"business":{}}})",
        m_port, m_token_enabled ? "true" : "false", kDefaultDevice, business);
  }

  test_support::ThreadedRuntime m_runtime;
  std::atomic<std::uint64_t> m_now_ms{kStartMs};
  std::shared_ptr<SharedState> m_shared;
  std::optional<HookServer> m_server;
  std::uint16_t m_port = 0;
  bool m_token_enabled = true;
};

TEST_F(HookApi, AnswersEveryRouteAndRefusalWithItsStatusTypeAndBody) {
  start(std::string(kToken));
  const std::string idle_business =
      R"({"state":"IDLE","source":null,"session":null,"sinceTs":1000,"theme":"default"})";
  const std::string health = R"({"ok":true,"version":"0.5.6"})";
  const std::string two_mib_body = [] {
    std::string body = event_body("codex", "WORKING");
    body.resize(2 * 1024 * 1024, ' ');
    return body;
  }();

  struct Case {
    const char* name;
    HttpRequest request;
    unsigned status;
    std::string content_type;         // "" means: no Content-Type header
    std::optional<std::string> body;  // exact body, when given
    std::string body_start = {};      // otherwise what the body starts with
    std::vector<std::pair<std::string, std::string>> headers = {};
  };
  const std::string json = "application/json";
  const std::string text = "text/plain; charset=utf-8";
  const std::string unsupported = "Expected request with `Content-Type: application/json`";
  const Case cases[] = {
      // Reading routes.
      {"health", request_to("GET", "/api/health"), 200, json, health},
      {"health, HEAD",
       request_to("HEAD", "/api/health"),
       200,
       json,
       "",
       {},
       {{"Content-Length", std::to_string(health.size())}}},
      {"status at start", request_to("GET", "/api/status"), 200, json, status_json(idle_business)},
      {"status with a query", request_to("GET", "/api/status?x=1"), 200, json,
       status_json(idle_business)},
      {"status, HEAD", request_to("HEAD", "/api/status"), 200, json, ""},
      {"openapi document", request_to("GET", "/openapi.json"), 200, json, std::nullopt,
       R"({"openapi":"3.1.0")"},
      {"openapi document, HEAD", request_to("HEAD", "/openapi.json"), 200, json, ""},
      {"docs redirect", request_to("GET", "/docs"), 303, "", "", {}, {{"Location", "/docs/"}}},
      {"docs redirect, HEAD",
       request_to("HEAD", "/docs"),
       303,
       "",
       "",
       {},
       {{"Location", "/docs/"}}},
      {"docs page", request_to("GET", "/docs/"), 200, "text/html; charset=utf-8", std::nullopt,
       "<!DOCTYPE html>"},
      {"docs page, HEAD", request_to("HEAD", "/docs/"), 200, "text/html; charset=utf-8", ""},
      {"docs page by name", request_to("GET", "/docs/index.html"), 200, "text/html; charset=utf-8",
       std::nullopt, "<!DOCTYPE html>"},
      {"docs initializer", request_to("GET", "/docs/swagger-initializer.js"), 200,
       "text/javascript; charset=utf-8", std::nullopt,
       "// The page always shows this server's own API description."},
      {"docs style sheet", request_to("GET", "/docs/swagger-ui.css"), 200,
       "text/css; charset=utf-8", std::nullopt, ""},
      {"docs icon", request_to("GET", "/docs/favicon-32x32.png"), 200, "image/png", std::nullopt,
       "\x89PNG"},
      {"docs OAuth2 redirect page", request_to("GET", "/docs/oauth2-redirect.html"), 200,
       "text/html; charset=utf-8", std::nullopt, ""},

      // No route, or another method.
      {"unknown path", request_to("GET", "/nope"), 404, "", ""},
      {"paths are case-sensitive", request_to("GET", "/API/STATUS"), 404, "", ""},
      {"no trailing-slash fix-up", request_to("GET", "/api/status/"), 404, "", ""},
      {"unknown docs file", request_to("GET", "/docs/nope.js"), 404, "", ""},
      {"no way out of the docs", request_to("GET", "/docs/../openapi.json"), 404, "", ""},
      {"GET on the hook", request_to("GET", "/hook"), 405, "", "", {}, {{"Allow", "POST"}}},
      {"HEAD on the hook", request_to("HEAD", "/hook"), 405, "", "", {}, {{"Allow", "POST"}}},
      {"OPTIONS on the hook (no CORS)",
       request_to("OPTIONS", "/hook"),
       405,
       "",
       "",
       {},
       {{"Allow", "POST"}}},
      {"DELETE on health",
       request_to("DELETE", "/api/health"),
       405,
       "",
       "",
       {},
       {{"Allow", "GET,HEAD"}}},
      {"POST on a docs file",
       request_to("POST", "/docs/x"),
       405,
       "",
       "",
       {},
       {{"Allow", "GET,HEAD"}}},

      // Bodies that cannot be read, refused before the token is looked at.
      {"no content type",
       post_hook(event_body("codex", "WORKING"), {{"Authorization", "Bearer s3cret-Token_48"}}),
       415, text, unsupported},
      {"plain-text content type",
       post_hook(event_body("codex", "WORKING"), {{"Content-Type", "text/plain"}}), 415, text,
       unsupported},
      {"one byte over 2 MiB", post_hook(two_mib_body + " ", json_with_token()), 413, text,
       "Failed to buffer the request body: length limit exceeded"},
      {"malformed JSON", post_hook("{\"source\":", json_with_token()), 400, text,
       "Failed to parse the request body as JSON: source: EOF while parsing a value at line 1 "
       "column 10"},
      {"empty body", post_hook("", json_with_token()), 400, text,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"invalid UTF-8", post_hook("{\"source\":\"\xC3\x28\"}", json_with_token()), 400, text,
       std::nullopt, "Failed to parse the request body as JSON: "},
      {"wrong type",
       post_hook(R"({"source":1,"event":"state_change","state":"WORKING"})", json_with_token()),
       422, text,
       "Failed to deserialize the JSON body into the target type: "
       "source: invalid type: integer `1`, expected a string at line 1 column 11"},
      {"unknown key, with a wrong token",
       post_hook(R"({"source":"a","event":"state_change","state":"B","x":1})",
                 json_with_token("wrong")),
       422, text, std::nullopt,
       "Failed to deserialize the JSON body into the target type: unknown field `x`"},
      {"duplicate key, without a token",
       post_hook(R"({"source":"a","source":"a"})", {{"Content-Type", json}}), 422, text,
       "Failed to deserialize the JSON body into the target type: duplicate field `source` at line "
       "1 column 22"},

      // The token.
      {"no token", post_hook(event_body("codex", "WORKING"), {{"Content-Type", json}}), 401, json,
       std::string(kUnauthorized)},
      {"wrong token", post_hook(event_body("codex", "WORKING"), json_with_token("s3cret-Token_49")),
       401, json, std::string(kUnauthorized)},
      {"token prefix only", post_hook(event_body("codex", "WORKING"), json_with_token("s3cret")),
       401, json, std::string(kUnauthorized)},
      {"token with more after it",
       post_hook(event_body("codex", "WORKING"), json_with_token("s3cret-Token_48x")), 401, json,
       std::string(kUnauthorized)},
      {"lower-case scheme",
       post_hook(event_body("codex", "WORKING"),
                 {{"Content-Type", json}, {"Authorization", "bearer s3cret-Token_48"}}),
       401, json, std::string(kUnauthorized)},
      {"two spaces after the scheme",
       post_hook(event_body("codex", "WORKING"),
                 {{"Content-Type", json}, {"Authorization", "Bearer  s3cret-Token_48"}}),
       401, json, std::string(kUnauthorized)},
      {"another scheme",
       post_hook(event_body("codex", "WORKING"),
                 {{"Content-Type", json}, {"Authorization", "Basic s3cret-Token_48"}}),
       401, json, std::string(kUnauthorized)},
      {"bare token",
       post_hook(event_body("codex", "WORKING"),
                 {{"Content-Type", json}, {"Authorization", "s3cret-Token_48"}}),
       401, json, std::string(kUnauthorized)},
      {"a byte that is not printable ASCII",
       post_hook(event_body("codex", "WORKING"),
                 {{"Content-Type", json}, {"Authorization", "Bearer s3cret-Token_48\xC3\xA9"}}),
       401, json, std::string(kUnauthorized)},
      {"only the first authorization header counts",
       post_hook(event_body("codex", "WORKING"), {{"Content-Type", json},
                                                  {"Authorization", "Bearer wrong"},
                                                  {"Authorization", "Bearer s3cret-Token_48"}}),
       401, json, std::string(kUnauthorized)},

      // The event kind and the names.
      {"event kind in capitals",
       post_hook(event_body("codex", "WORKING", "STATE_CHANGE"), json_with_token()), 400, json,
       R"({"ok":false,"code":"INVALID_REQUEST","detail":"event 不支持: STATE_CHANGE"})"},
      {"source of 65 letters",
       post_hook(event_body(std::string(65, 'a'), "WORKING"), json_with_token()), 400, json,
       std::string(kBadName)},
      {"empty source", post_hook(event_body("", "WORKING"), json_with_token()), 400, json,
       std::string(kBadName)},
      {"source with a dot", post_hook(event_body("co.dex", "WORKING"), json_with_token()), 400,
       json, std::string(kBadName)},
      {"source with a space", post_hook(event_body("co dex", "WORKING"), json_with_token()), 400,
       json, std::string(kBadName)},
      {"non-ASCII letter in the state",
       post_hook(event_body("codex", "WORKÏNG"), json_with_token()), 400, json,
       std::string(kBadName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse response = call(c.request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("Content-Type"),
              c.content_type.empty() ? std::nullopt : std::optional(c.content_type));
    if (c.body) {
      EXPECT_EQ(response.body, *c.body);
    } else {
      EXPECT_TRUE(response.body.starts_with(c.body_start)) << response.body.substr(0, 200);
    }
    for (const auto& [name, value] : c.headers) EXPECT_EQ(response.header(name), value) << name;
    EXPECT_FALSE(response.header("Access-Control-Allow-Origin").has_value());
  }
  // None of the refused requests changed the business state.
  EXPECT_EQ(call(request_to("GET", "/api/status")).body, status_json(idle_business));
}

TEST_F(HookApi, AcceptedEventsAreAppliedOnceAndShowInTheStatus) {
  start(std::string(kToken));
  struct Case {
    const char* name;
    HttpRequest request;
    std::string answer;
    std::string business;  // the status's business part afterwards
  };
  const std::string json = "application/json";
  const Case cases[] = {
      {"first event changes the state",
       post_hook(
           R"({"source":"codex","event":"state_change","state":"WORKING","session":"task-001","meta":{"a":1}})",
           json_with_token()),
       R"({"ok":true,"applied":true,"detail":"state=WORKING applied=true"})",
       R"({"state":"WORKING","source":"codex","session":"task-001","sinceTs":2000,"theme":"default"})"},
      {"the same event again changes nothing",
       post_hook(R"({"source":"codex","event":"state_change","state":"WORKING"})",
                 json_with_token()),
       R"({"ok":true,"applied":false,"detail":"state=WORKING applied=false"})",
       R"({"state":"WORKING","source":"codex","session":"task-001","sinceTs":2000,"theme":"default"})"},
      {"array form, another source, charset parameter",
       post_hook(R"(["claude-code","state_change","WORKING",null,1724040000000])",
                 {{"Content-Type", "application/json; charset=utf-8"},
                  {"authorization", "Bearer s3cret-Token_48"}}),
       R"({"ok":true,"applied":true,"detail":"state=WORKING applied=true"})",
       R"({"state":"WORKING","source":"claude-code","session":null,"sinceTs":2000,"theme":"default"})"},
      {"a state the theme does not map, +json media type, 64-letter source",
       post_hook(event_body(std::string(64, 'x'), "CUSTOM_state-1"),
                 {{"Content-Type", "application/vnd.halvex+json"},
                  {"Authorization", "Bearer s3cret-Token_48"}}),
       R"({"ok":true,"applied":true,"detail":"state=CUSTOM_state-1 applied=true"})",
       fmt::format(
           R"({{"state":"CUSTOM_state-1","source":"{}","session":null,"sinceTs":2000,"theme":"default"}})",
           std::string(64, 'x'))},
      {"a body of exactly 2 MiB",
       [] {
         std::string body = event_body("codex", "SUCCESS");
         body.resize(2 * 1024 * 1024, '\n');
         return post_hook(std::move(body), json_with_token());
       }(),
       R"({"ok":true,"applied":true,"detail":"state=SUCCESS applied=true"})",
       R"({"state":"SUCCESS","source":"codex","session":null,"sinceTs":2000,"theme":"default"})"},
  };
  m_now_ms = 2'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse response = call(c.request);
    EXPECT_EQ(response.status, 200U);
    EXPECT_EQ(response.content_type(), json);
    EXPECT_EQ(response.body, c.answer);
    EXPECT_EQ(call(request_to("GET", "/api/status")).body, status_json(c.business));
  }
}

TEST_F(HookApi, WithoutATokenEveryRequestPassesTheTokenCheck) {
  m_token_enabled = false;
  start(std::nullopt);
  const HttpResponse posted =
      call(post_hook(event_body("codex", "WAITING"),
                     {{"Content-Type", "application/json"}, {"Authorization", "x"}}));
  EXPECT_EQ(posted.status, 200U);
  EXPECT_EQ(posted.body, R"({"ok":true,"applied":true,"detail":"state=WAITING applied=true"})");
  const auto status = nlohmann::json::parse(call(request_to("GET", "/api/status")).body);
  EXPECT_EQ(status["service"]["tokenEnabled"], false);
}

TEST_F(HookApi, AnEngineFailureIsAnInternalError) {
  start(std::string(kToken));
  { auto receiver = m_shared->outbound_rx(); }  // nothing will ever take a scene now
  const HttpResponse response = call(post_hook(event_body("codex", "ERROR"), json_with_token()));
  EXPECT_EQ(response.status, 500U);
  EXPECT_EQ(response.content_type(), "application/json");
  EXPECT_EQ(response.body,
            R"({"ok":false,"code":"INTERNAL_ERROR","detail":"状态错误: outbound 队列已关闭"})");
}

TEST_F(HookApi, BrokenLocksGiveTheirFallBacks) {
  start(std::string(kToken));
  test_support::poison(m_shared->theme_name);
  test_support::poison(m_shared->arbiter);
  test_support::poison(m_shared->port);
  test_support::poison(m_shared->token);
  const HttpResponse status = call(request_to("GET", "/api/status"));
  EXPECT_EQ(status.status, 200U);
  EXPECT_EQ(
      status.body,
      fmt::format(
          R"({{"service":{{"version":"0.5.6","port":25679,"tokenEnabled":false}},"device":{},)"
          R"("business":{{"state":"IDLE","source":null,"session":null,"sinceTs":0,"theme":""}}}})",
          kDefaultDevice));
  // A token that cannot be read admits nobody, the right token included.
  const HttpResponse posted = call(post_hook(event_body("codex", "WORKING"), json_with_token()));
  EXPECT_EQ(posted.status, 401U);
  EXPECT_EQ(posted.body, kUnauthorized);
}

TEST_F(HookApi, ServesManyRequestsOnOneKeptAliveConnection) {
  start(std::string(kToken));
  HttpConnection connection(m_port);
  for (int i = 0; i < 500; ++i) {
    const auto state = i % 2 == 0 ? "WORKING" : "WAITING";
    const auto posted =
        connection.request(post_hook(event_body("codex", state), json_with_token()));
    ASSERT_TRUE(posted.has_value()) << "request " << i;
    ASSERT_EQ(posted->status, 200U);
    ASSERT_EQ(
        posted->body,
        fmt::format(R"({{"ok":true,"applied":true,"detail":"state={} applied=true"}})", state));
    const auto health = connection.request(request_to("HEAD", "/api/health"));
    ASSERT_TRUE(health.has_value()) << "request " << i;
    ASSERT_EQ(health->status, 200U);
  }
  // Refusals whose body was read keep the connection too.
  const auto refused = connection.request(post_hook(R"({"source":)", json_with_token()));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 400U);
  const auto after = connection.request(request_to("GET", "/api/health"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200U);
}

TEST_F(HookApi, AnswersPipelinedRequestsInOrder) {
  start(std::string(kToken));
  HttpConnection connection(m_port);
  const std::string wire = post_hook(event_body("codex", "WORKING"), json_with_token()).to_wire() +
                           request_to("GET", "/nope").to_wire() +
                           post_hook(event_body("codex", "WORKING"), json_with_token()).to_wire() +
                           request_to("GET", "/api/health").to_wire();
  ASSERT_TRUE(connection.send(wire));
  const unsigned expected[] = {200, 404, 200, 200};
  for (const unsigned status : expected) {
    const auto response = connection.receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, status);
  }
}

TEST_F(HookApi, ClosesAfterAnswerWhenTheClientAsksForIt) {
  start(std::string(kToken));
  struct Case {
    const char* name;
    std::string wire;
  };
  const Case cases[] = {
      {"HTTP/1.1 with Connection: close",
       "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 without keep-alive", "GET /api/health HTTP/1.0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(c.wire));
    const auto response = connection.receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200U);
    EXPECT_TRUE(connection.wait_closed());
  }
}

TEST_F(HookApi, HonoursExpectContinue) {
  start(std::string(kToken));
  const std::string body = event_body("codex", "WORKING");
  {
    SCOPED_TRACE("a readable request is told to go on, then answered");
    HttpConnection connection(m_port);
    HttpRequest head = post_hook("", json_with_token());
    head.headers.emplace_back("Expect", "100-continue");
    head.headers.emplace_back("Content-Length", std::to_string(body.size()));
    ASSERT_TRUE(connection.send(head.to_wire()));
    const auto interim = connection.receive();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->status, 100U);
    ASSERT_TRUE(connection.send(body));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200U);
  }
  {
    SCOPED_TRACE("a request refused by its headers gets the refusal at once");
    HttpConnection connection(m_port);
    HttpRequest head = post_hook("", {{"Content-Type", "text/plain"}});
    head.headers.emplace_back("Expect", "100-continue");
    head.headers.emplace_back("Content-Length", std::to_string(body.size()));
    ASSERT_TRUE(connection.send(head.to_wire()));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 415U);
  }
}

// A page served from a host name that resolves to 127.0.0.1 reaches the server with its own Host.
// Only the server's own names pass, and a refusal comes before routing, the token and the body.
TEST_F(HookApi, AnswersOnlyRequestsThatNameThisServerAsTheirHost) {
  start(std::string(kToken));
  const auto state_now = [this] {
    return m_shared->arbiter.read([](const arbiter::Arbiter& a) { return a.current(); }).value();
  };
  // The request line and headers of a hook post, with the given Host lines.
  const auto wire = [](std::string_view state, std::string_view host_lines) {
    const std::string body = event_body("codex", state);
    return fmt::format(
        "POST /hook HTTP/1.1\r\n{}Content-Type: application/json\r\nAuthorization: Bearer {}\r\n"
        "Content-Length: {}\r\n\r\n{}",
        host_lines, kToken, body.size(), body);
  };
  struct Case {
    const char* name;
    std::string host_lines;
    bool answered;
  };
  const Case cases[] = {
      {"a foreign name", "Host: evil.example\r\n", false},
      {"our address as a prefix of a foreign name", "Host: 127.0.0.1.evil.example\r\n", false},
      {"our name with another port", fmt::format("Host: localhost:{}\r\n", m_port == 1 ? 2 : 1),
       false},
      {"our address with an empty port", "Host: 127.0.0.1:\r\n", false},
      {"an empty value", "Host: \r\n", false},
      {"two Host headers", "Host: 127.0.0.1\r\nHost: evil.example\r\n", false},
      {"another loopback address", "Host: 127.0.0.2\r\n", false},
      {"our name in capitals with the bound port", fmt::format("Host: LOCALHOST:{}\r\n", m_port),
       true},
      {"our address without a port", "Host: 127.0.0.1\r\n", true},
      {"our address with the bound port", fmt::format("Host: 127.0.0.1:{}\r\n", m_port), true},
      {"no Host header", "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string state = fmt::format("STATE_{}", n++);
    const auto before = state_now();
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(wire(state, c.host_lines)));
    const auto response = connection.receive();
    ASSERT_TRUE(response.has_value());
    if (c.answered) {
      EXPECT_EQ(response->status, 200U);
      EXPECT_EQ(state_now().state, state);
    } else {
      EXPECT_EQ(response->status, 403U);
      EXPECT_EQ(response->content_type(), "text/plain; charset=utf-8");
      EXPECT_EQ(response->body, "Host not allowed");
      EXPECT_EQ(state_now(), before);
    }
  }

  {
    SCOPED_TRACE("the status, the one route without a token, is refused too");
    HttpRequest request = request_to("GET", "/api/status");
    request.headers.emplace_back("Host", "evil.example");
    const HttpResponse response = call(request);
    EXPECT_EQ(response.status, 403U);
    EXPECT_EQ(response.body, "Host not allowed");
  }
  {
    SCOPED_TRACE("refused without waiting for a body that never comes");
    HttpConnection connection(m_port);
    ASSERT_TRUE(connection.send(
        "POST /hook HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000\r\n\r\n{"));
    const auto response = connection.receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 403U);
    EXPECT_TRUE(connection.wait_closed());
  }
}

// Answers the socket cannot take at once (many pipelined requests for a large file, none read
// yet) are written in part, and the rest follows as the client reads.
TEST_F(HookApi, AnswersLargerThanTheSocketTakesAtOnceArriveWhole) {
  start(std::string(kToken));
  const auto asset = find_docs_asset("swagger-ui-bundle.js");
  ASSERT_TRUE(asset.has_value());
  constexpr int kRequests = 10;  // more than the socket buffers of both ends hold together
  std::string requests;
  for (int i = 0; i < kRequests; ++i) {
    requests += "GET /docs/swagger-ui-bundle.js HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    requests += i + 1 == kRequests ? "Connection: close\r\n\r\n" : "\r\n";
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const timeval limit{10, 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  const sockaddr_in address = test_support::loopback_address(m_port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(requests.size()));
  std::string received;
  std::vector<char> chunk(256 * 1024);
  for (;;) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) break;
    received.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest = received;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(rest.starts_with("HTTP/1.1 200 OK\r\n"));
    const auto body_start = rest.find("\r\n\r\n");
    ASSERT_NE(body_start, std::string_view::npos);
    rest.remove_prefix(body_start + 4);
    ASSERT_GE(rest.size(), asset->bytes.size());
    EXPECT_TRUE(rest.substr(0, asset->bytes.size()) == asset->bytes);
    rest.remove_prefix(asset->bytes.size());
  }
  EXPECT_TRUE(rest.empty());
}

}  // namespace
}  // namespace halvex_core::hook_server
