#include "hook_server/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <variant>

#include "hook_server/request_reader.hpp"
#include "hook_server/router.hpp"

namespace halvex_core::hook_server {

namespace {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// What a refused client may still send after its answer is read and thrown away, for at most this
// long, so that closing the socket does not reset the connection before the client has read the
// answer.
constexpr std::size_t kLingerLimit = 4 * kBodyLimit;
constexpr std::chrono::seconds kLingerTime{2};

// How the connection goes on after an answer.
enum class After { KeepAlive, Close, DrainThenClose };

// Runs on the socket's strand: its requests one after another, and a watchdog that closes the
// socket once the current deadline has passed.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Router> router, HookServerOptions options)
      : socket_(std::move(socket)),
        watchdog_(socket_.get_executor()),
        router_(std::move(router)),
        options_(options) {}

  asio::awaitable<void> run() {
    set_deadline(options_.header_timeout);
    asio::co_spawn(socket_.get_executor(), watch(shared_from_this()), [](std::exception_ptr) {});
    // Closed however the loop ends, an escaping exception included, which also stops the watchdog.
    struct CloseOnExit {
      Connection& connection;
      ~CloseOnExit() { connection.close(); }
    } close_on_exit{*this};
    for (;;) {
      const After after = co_await serve_one();
      if (after == After::KeepAlive) continue;
      if (after == After::DrainThenClose) co_await drain();
      co_return;
    }
  }

 private:
  asio::awaitable<After> serve_one() {
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options_.header_limit, UINT32_MAX)));
    // The body's size is judged after the route and the content type, with the API's own limit.
    head.body_limit(boost::none);

    set_deadline(options_.header_timeout);
    const auto [read_error, read_bytes] = co_await http::async_read_header(socket_, buffer_, head, kUseTuple);
    (void)read_bytes;
    if (read_error) co_return co_await refuse_head(read_error);

    const auto& request = head.get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    const bool is_head = request.method() == http::verb::head;

    auto resolved = router_->resolve(request.method(), request.target());
    if (auto* answer = std::get_if<HttpAnswer>(&resolved)) {
      co_return co_await answer_without_body(*answer, head.is_done(), is_head);
    }
    const Route& route = std::get<Route>(resolved);
    if (route.kind != RouteKind::Hook) {
      co_return co_await answer_without_body(router_->answer_get(route), head.is_done(), is_head);
    }
    co_return co_await serve_hook(head);
  }

  // An answer to a request whose body, if any, is not wanted.
  asio::awaitable<After> answer_without_body(const HttpAnswer& answer, bool request_complete, bool is_head) {
    const After after = !request_complete ? After::DrainThenClose : keep_alive_ ? After::KeepAlive : After::Close;
    co_return co_await write(answer, after, is_head);
  }

  asio::awaitable<After> serve_hook(http::request_parser<http::empty_body>& head) {
    const auto& request = head.get();
    if (!is_json_content_type(request[http::field::content_type])) {
      co_return co_await refuse_body(BodyRefusal::content_type(), head.is_done());
    }
    if (const auto length = head.content_length(); length && *length > kBodyLimit) {
      co_return co_await refuse_body(BodyRefusal::too_large(), false);
    }
    if (head.is_done()) {
      co_return co_await write(router_->answer_hook(request, {}), keep_alive_ ? After::KeepAlive : After::Close,
                               false);
    }
    if (expects_continue(request)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      set_deadline(options_.io_timeout);
      const auto [error, written] = co_await asio::async_write(socket_, asio::buffer(kContinue), kUseTuple);
      (void)written;
      if (error) co_return After::Close;
    }

    http::request_parser<http::string_body> body(std::move(head));
    body.body_limit(kBodyLimit);
    set_deadline(options_.io_timeout);
    const auto [error, read_bytes] = co_await http::async_read(socket_, buffer_, body, kUseTuple);
    (void)read_bytes;
    if (error == http::error::body_limit) co_return co_await refuse_body(BodyRefusal::too_large(), false);
    if (timed_out_) co_return After::Close;
    if (error) co_return co_await refuse_body(BodyRefusal::unreceivable(error.message()), false);

    const auto& received = body.get();
    co_return co_await write(router_->answer_hook(received, received.body()),
                             keep_alive_ ? After::KeepAlive : After::Close, false);
  }

  asio::awaitable<After> refuse_body(const BodyRefusal& refusal, bool body_consumed) {
    const After after = !body_consumed ? After::DrainThenClose : keep_alive_ ? After::KeepAlive : After::Close;
    co_return co_await write(HttpAnswer::plain_text(refusal.status, refusal.text), after, false);
  }

  // A request line or header block that could not be read: answered when the client sent
  // something unreadable, silently closed when it went away or took too long.
  asio::awaitable<After> refuse_head(const beast::error_code& error) {
    version_ = 11;
    keep_alive_ = false;
    if (error == http::error::header_limit) {
      co_return co_await write(HttpAnswer::empty(http::status::request_header_fields_too_large),
                               After::DrainThenClose, false);
    }
    const bool malformed = error.category() == http::make_error_code(http::error::bad_method).category() &&
                           error != http::error::end_of_stream && error != http::error::partial_message;
    if (malformed) {
      co_return co_await write(HttpAnswer::empty(http::status::bad_request), After::DrainThenClose, false);
    }
    co_return After::Close;
  }

  // The status line and headers are written by hand into a buffer the connection keeps, so an
  // answer costs no allocation of its own; every value in them is one of the API's constants.
  asio::awaitable<After> write(const HttpAnswer& answer, After after, bool is_head) {
    const std::string_view payload = answer.payload();
    const bool keep_alive = after == After::KeepAlive;
    head_.clear();
    auto out = std::back_inserter(head_);
    fmt::format_to(out, "HTTP/1.{} {} {}\r\n", version_ >= 11 ? 1 : 0, static_cast<unsigned>(answer.status),
                   std::string_view(http::obsolete_reason(answer.status)));
    if (!answer.content_type.empty()) fmt::format_to(out, "Content-Type: {}\r\n", answer.content_type);
    for (const auto& [name, value] : answer.headers) {
      fmt::format_to(out, "{}: {}\r\n", std::string_view(http::to_string(name)), value);
    }
    fmt::format_to(out, "Content-Length: {}\r\n", payload.size());
    if (version_ >= 11 && !keep_alive) head_ += "Connection: close\r\n";
    if (version_ < 11 && keep_alive) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";

    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head_),
                                                    asio::buffer(payload.data(), is_head ? 0 : payload.size())};
    set_deadline(options_.io_timeout);
    const auto [error, written] = co_await asio::async_write(socket_, buffers, kUseTuple);
    (void)written;
    co_return error ? After::Close : after;
  }

  // Reads and discards what the client still sends after a refusal, for a bounded time and amount,
  // so its pending bytes do not make the close reset the connection under the answer.
  asio::awaitable<void> drain() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    set_deadline(kLingerTime);
    while (drained < kLingerLimit) {
      const auto [error, n] = co_await socket_.async_read_some(asio::buffer(sink), kUseTuple);
      if (error) break;
      drained += n;
    }
  }

  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    closed_ = true;
    watchdog_.cancel();
  }

  static bool expects_continue(const http::request_header<>& request) {
    const auto it = request.find(http::field::expect);
    return request.version() >= 11 && it != request.end() && beast::iequals(it->value(), "100-continue");
  }

  // Moving the deadline is only a store; the watchdog's timer is re-armed when it wakes early, or at
  // once when the deadline comes closer. One timer per connection, not one per read or write.
  void set_deadline(std::chrono::steady_clock::duration timeout) {
    const auto previous = deadline_;
    deadline_ = std::chrono::steady_clock::now() + timeout;
    if (deadline_ < previous) watchdog_.cancel();
  }

  static asio::awaitable<void> watch(std::shared_ptr<Connection> self) {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    while (!self->closed_) {
      self->watchdog_.expires_at(self->deadline_);
      co_await self->watchdog_.async_wait(use_tuple);
      if (self->closed_) co_return;
      if (std::chrono::steady_clock::now() >= self->deadline_) {
        // Ends the pending read or write with an error; the request loop then closes.
        self->timed_out_ = true;
        beast::error_code ignored;
        self->socket_.close(ignored);
        co_return;
      }
    }
  }

  tcp::socket socket_;
  asio::steady_timer watchdog_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool closed_ = false;
  bool timed_out_ = false;
  beast::flat_buffer buffer_;
  std::shared_ptr<const Router> router_;
  HookServerOptions options_;
  std::string head_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
};

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       HookServerOptions options) {
  auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), options);
  co_await connection->run();
}

}  // namespace halvex_core::hook_server
