#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <random>

namespace halvex_core::test_support {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

bool has_header(const HttpRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (beast::iequals(key, name)) return true;
  }
  return false;
}

}  // namespace

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string HttpRequest::to_wire() const {
  std::string wire = method + " " + target + " HTTP/1.1\r\n";
  if (!has_header(*this, "Host")) wire += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) wire += name + ": " + value + "\r\n";
  if (add_content_length && !has_header(*this, "Content-Length") &&
      !has_header(*this, "Transfer-Encoding") && (!body.empty() || method == "POST")) {
    wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  wire += "\r\n";
  wire += body;
  return wire;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpConnection::HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout)
    : m_timeout(timeout) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  const auto address = loopback_address(port);
  if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

HttpConnection::~HttpConnection() {
  if (m_fd >= 0) ::close(m_fd);
}

HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_timeout(other.m_timeout),
      m_buffer(std::move(other.m_buffer)) {}

bool HttpConnection::send(std::string_view bytes) {
  while (m_fd >= 0 && !bytes.empty()) {
    pollfd ready{m_fd, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(m_timeout.count())) <= 0) return false;
    const auto sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return m_fd >= 0;
}

bool HttpConnection::fill() {
  if (m_fd < 0) return false;
  pollfd ready{m_fd, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(m_timeout.count())) <= 0) return false;
  char chunk[16 * 1024];
  const auto received = ::recv(m_fd, chunk, sizeof chunk, 0);
  if (received <= 0) return false;
  m_buffer.append(chunk, static_cast<std::size_t>(received));
  return true;
}

std::optional<HttpResponse> HttpConnection::receive(bool to_head) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(to_head);
  parser.eager(true);
  for (;;) {
    if (!m_buffer.empty()) {
      beast::error_code error;
      const auto used = parser.put(boost::asio::buffer(m_buffer), error);
      m_buffer.erase(0, used);
      if (error && error != http::error::need_more) return std::nullopt;
      if (parser.is_done()) break;
      if (used > 0 && !m_buffer.empty()) continue;
    }
    if (!fill()) {
      // A body framed by the end of the stream ends here.
      beast::error_code error;
      if (!parser.is_header_done()) return std::nullopt;
      parser.put_eof(error);
      if (error || !parser.is_done()) return std::nullopt;
      break;
    }
  }
  auto message = parser.release();
  HttpResponse response;
  response.status = message.result_int();
  response.version = message.version();
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  return response;
}

std::optional<HttpResponse> HttpConnection::request(const HttpRequest& request) {
  if (!send(request.to_wire())) return std::nullopt;
  return receive(request.method == "HEAD");
}

bool HttpConnection::wait_closed() {
  if (m_fd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  char chunk[16 * 1024];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{m_fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
    const auto received = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (received == 0) return true;
    if (received < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
  return false;
}

std::optional<HttpResponse> http_call(std::uint16_t port, const HttpRequest& request,
                                      std::chrono::milliseconds timeout) {
  HttpConnection connection(port, timeout);
  return connection.request(request);
}

PortBlocker::PortBlocker(std::uint16_t port) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  const auto address = loopback_address(port);
  if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_fd, 8) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

PortBlocker::~PortBlocker() {
  if (m_fd >= 0) ::close(m_fd);
}

PortBlocker::PortBlocker(PortBlocker&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

std::uint16_t find_free_ports(unsigned count) {
  // Outside the system's ephemeral range (32768 and up on Linux), so that outgoing connections
  // of other tests do not take the ports between the search and their use.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> pick(20000, 32000 - count);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto first = static_cast<std::uint16_t>(pick(random));
    bool all_free = true;
    for (unsigned i = 0; i < count && all_free; ++i) {
      all_free = PortBlocker(static_cast<std::uint16_t>(first + i)).holds();
    }
    if (all_free) return first;
  }
  return 0;
}

}  // namespace halvex_core::test_support
