#pragma once
// A plain HTTP/1.1 client over a loopback socket for tests: sends exactly the bytes a test gives
// (so malformed, partial and pipelined requests can be sent), reads answers with Beast's parser,
// and never waits longer than its timeout. Also finds free ports and occupies them.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex_core::test_support {

using namespace std::chrono_literals;

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Adds "Content-Length" for the body unless the headers already frame it.
  bool add_content_length = true;

  // The request as bytes on the wire (HTTP/1.1, Host added).
  std::string to_wire() const;
};

// A request without headers or body.
inline HttpRequest request_to(std::string method, std::string target) {
  return HttpRequest{std::move(method), std::move(target), {}, {}, true};
}

struct HttpResponse {
  unsigned status = 0;
  unsigned version = 11;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
  std::string content_type() const { return header("Content-Type").value_or(""); }
};

// One connection to 127.0.0.1:port.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = 10s);
  ~HttpConnection();
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&&) = delete;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool is_open() const { return m_fd >= 0; }

  // Sends the bytes; false when the connection failed.
  bool send(std::string_view bytes);

  // Reads the next answer (an interim 100 Continue counts as one); nothing when the connection
  // closed or nothing complete arrived within the timeout. `to_head` reads the answer to a HEAD
  // request, which has headers only.
  std::optional<HttpResponse> receive(bool to_head = false);

  // send + receive.
  std::optional<HttpResponse> request(const HttpRequest& request);

  // Whether the server closes the connection (end of stream or reset) within the timeout; bytes
  // that arrive meanwhile are discarded.
  bool wait_closed();

 private:
  // Reads more bytes into the buffer; false on end of stream, error or timeout.
  bool fill();

  int m_fd = -1;
  std::chrono::milliseconds m_timeout;
  std::string m_buffer;
};

// The address 127.0.0.1:port, for tests that drive a socket of their own.
sockaddr_in loopback_address(std::uint16_t port);

// One request on a fresh connection.
std::optional<HttpResponse> http_call(std::uint16_t port, const HttpRequest& request,
                                      std::chrono::milliseconds timeout = 10s);

// A listening socket on 127.0.0.1 that holds a port for as long as it lives.
class PortBlocker {
 public:
  explicit PortBlocker(std::uint16_t port);
  ~PortBlocker();
  PortBlocker(PortBlocker&& other) noexcept;
  PortBlocker& operator=(PortBlocker&&) = delete;
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;

  bool holds() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The first of `count` consecutive ports that were all free on 127.0.0.1 a moment ago.
std::uint16_t find_free_ports(unsigned count = 1);

}  // namespace halvex_core::test_support
