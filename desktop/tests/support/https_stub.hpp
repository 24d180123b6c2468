#pragma once
// An HTTPS server on a free loopback port for tests of HTTP clients: answers scripted per request
// target (status, delay, body, redirect, slow or unfinished bodies), counting the requests and
// the connections a client left before its answer was complete. Its certificates come from a
// certificate authority made at test time, so no key is ever stored.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex_lib::test_support {

// A certificate and its private key, PEM.
struct TestCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

// A certificate authority with a fresh P-256 key, valid from an hour ago for a day. Throws
// std::runtime_error when OpenSSL fails.
class TestAuthority {
 public:
  explicit TestAuthority(std::string_view common_name = "Halvex Test CA");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& certificate_pem() const;
  // A server certificate for the subject alternative names given in OpenSSL's form, for
  // instance "IP:127.0.0.1" or "DNS:example.invalid".
  TestCertificate issue(std::string_view alt_names) const;

 private:
  struct Keys;
  std::unique_ptr<Keys> m_keys;
};

// How the stub answers one request target. The defaults: 200 with the body at once.
struct StubAnswer {
  int status = 200;
  std::string body;
  // Sent as the Location header when not empty.
  std::string location;
  // Before the status line.
  std::chrono::milliseconds delay{0};
  // Reads the request and never answers; the connection stays until the client leaves.
  bool silent = false;
  // The body in pieces of this size, `piece_pause` apart; 0: at once.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_pause{0};
  // Framed with chunked transfer coding instead of a Content-Length.
  bool chunked = false;
  // Content-Length announces this many bytes more than the body has; after the body the
  // connection stays until the client leaves.
  std::size_t missing_bytes = 0;
};

struct StubRequest {
  std::string method;
  std::string target;
  std::string user_agent;
};

// The server's insides (io_context, listener, script and records), in the source file.
struct HttpsStubState;

class HttpsStub {
 public:
  // TLS with `certificate`, or plain HTTP without one, on 127.0.0.1 and a free port.
  explicit HttpsStub(std::optional<TestCertificate> certificate);
  // Stops serving; connections still open are closed.
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  unsigned short port() const;
  // "https://127.0.0.1:{port}", or "http://…" for a plain stub.
  std::string origin() const;

  // The answer to every request whose target is exactly `target`; other targets get 404.
  void answer(std::string target, StubAnswer answer);

  // Every request so far, in arrival order.
  std::vector<StubRequest> requests() const;
  std::size_t request_count() const;
  std::size_t request_count(std::string_view target) const;

  // Connections the client closed before their answer was complete.
  std::size_t abandoned() const;
  // Waits until abandoned() reaches `count`; false when that takes a hang's time.
  bool wait_for_abandoned(std::size_t count) const;

 private:
  std::unique_ptr<HttpsStubState> m_impl;
};

}  // namespace halvex_lib::test_support
