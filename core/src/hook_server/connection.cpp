#include "hook_server/connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <iterator>
#include <optional>
#include <string>
#include <variant>

#include "async/spawn.hpp"
#include "hook_server/connection_pool.hpp"
#include "hook_server/host_rule.hpp"
#include "hook_server/log.hpp"
#include "hook_server/request_reader.hpp"
#include "hook_server/router.hpp"
#include "logging/logging.hpp"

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

// What a connection's read buffer holds beyond the header limit: the start of a body or of a
// pipelined request behind a full head. It is also the most that a chunk-size line with its
// extensions, or a trailer, can take, since those must be whole in the buffer to be parsed.
constexpr std::size_t kReadBufferSlack = 4 * 1024;
// The most that one read asks of the socket.
constexpr std::size_t kReadChunk = 64 * 1024;

// How the connection goes on after an answer.
enum class After { KeepAlive, Close, DrainThenClose };

// Runs on the socket's strand: its requests one after another, and a watchdog that closes the
// socket once the current deadline has passed. It is a member of the server's pool from its
// construction to its close.
class Connection final : public PoolMember, public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Router> router, HookServerOptions options,
             std::shared_ptr<ConnectionPool> pool)
      : m_socket(std::move(socket)),
        m_watchdog(m_socket.get_executor()),
        m_buffer(std::min<std::size_t>(options.header_limit, UINT32_MAX) + kReadBufferSlack),
        m_router(std::move(router)),
        m_options(options),
        m_pool(std::move(pool)) {
    m_pool->join(*this);
  }

  ~Connection() { leave_pool(); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  asio::awaitable<void> run() {
    set_deadline(m_options.header_timeout);
    async::spawn_logged(m_socket.get_executor(), watch(shared_from_this()), log,
                        "hook connection watchdog");
    // Closed however the loop ends, an escaping exception included, which also stops the watchdog.
    struct CloseOnExit {
      Connection& connection;
      ~CloseOnExit() { connection.close(); }
    } close_on_exit{*this};
    for (;;) {
      const After after = co_await serve_one();
      if (after == After::KeepAlive) {
        // The next request is already in the buffer: serving it now would need no read, and so
        // no turn for anyone else. One request per turn, however many a client pipelines, so
        // that the others, an agent's among them, and the engine on the same runtime are not
        // kept waiting behind them.
        if (m_buffer.size() > 0) co_await asio::post(m_socket.get_executor(), asio::use_awaitable);
        // Timed out, or closed to make room at the cap, while it waited.
        if (!m_socket.is_open()) co_return;
        continue;
      }
      if (after == After::DrainThenClose) co_await drain();
      co_return;
    }
  }

 private:
  // From the pool, on any thread, with the pool's lock held.
  void evict() override {
    auto self = weak_from_this().lock();
    if (!self) return;  // already on its way out
    asio::post(m_socket.get_executor(), [self = std::move(self)] {
      if (self->closable.load()) {
        // Leaves the pool with everything it holds at once, so that the newcomer's place is free
        // by the time the client sees the close, and ends the pending read or write; the request
        // loop then ends.
        self->close();
      } else {
        self->m_pool->eviction_declined(*self);
      }
    });
  }

  asio::awaitable<After> serve_one() {
    http::request_parser<http::empty_body> head;
    head.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(m_options.header_limit, UINT32_MAX)));
    // The body's size is judged after the route and the content type, with the API's own limit.
    head.body_limit(boost::none);

    set_deadline(m_options.header_timeout);
    const beast::error_code read_error = co_await read_until(
        head, [](const auto& parser) { return parser.is_header_done(); },
        [] { return beast::error_code{}; });
    if (read_error) co_return co_await refuse_head(read_error);

    const auto& request = head.get();
    m_version = request.version();
    m_keep_alive = request.keep_alive();
    const bool is_head = request.method() == http::verb::head;

    // Before routing, the token or the body: a page that reached us through a host name of its
    // own must learn nothing, not even which paths exist.
    if (!m_router->accepts_host(request)) {
      const HttpAnswer refusal =
          HttpAnswer::plain_text(http::status::forbidden, std::string(kHostNotAllowed));
      co_return co_await answer_without_body(refusal, head.is_done(), is_head);
    }

    auto resolved = m_router->resolve(request.method(), request.target());
    if (auto* answer = std::get_if<HttpAnswer>(&resolved)) {
      co_return co_await answer_without_body(*answer, head.is_done(), is_head);
    }
    const Route& route = std::get<Route>(resolved);
    if (route.kind != RouteKind::Hook) {
      co_return co_await answer_without_body(m_router->answer_get(route), head.is_done(), is_head);
    }
    co_return co_await serve_hook(head);
  }

  // An answer to a request whose body, if any, is not wanted.
  asio::awaitable<After> answer_without_body(const HttpAnswer& answer, bool request_complete,
                                             bool is_head) {
    const After after = !request_complete ? After::DrainThenClose
                        : m_keep_alive    ? After::KeepAlive
                                          : After::Close;
    co_return co_await write(answer, after, is_head);
  }

  asio::awaitable<After> serve_hook(http::request_parser<http::empty_body>& head) {
    const auto& request = head.get();
    if (!is_json_content_type(request[http::field::content_type])) {
      co_return co_await refuse_body(BodyRefusal::content_type(), head.is_done());
    }
    const auto length = head.content_length();
    if (length && *length > kBodyLimit) {
      co_return co_await refuse_body(BodyRefusal::too_large(), false);
    }
    if (head.is_done()) {
      const After after = m_keep_alive ? After::KeepAlive : After::Close;
      co_return co_await write(m_router->answer_hook(request, std::string_view()), after, false);
    }

    // The body's bytes taken from the server's budget are given back, and a place held for it is
    // given up, however this ends.
    struct ReleaseBodyOnExit {
      Connection& connection;
      ~ReleaseBodyOnExit() {
        connection.release_body();
        connection.closable = true;
      }
    } release_on_exit{*this};

    set_deadline(m_options.io_timeout);
    const bool continue_expected = expects_continue(request);
    const auto at_hand = [&] { return length && *length <= m_buffer.size(); };
    // The body mostly comes in the same segment as the head, or right behind it: what has arrived
    // is taken with one read that never blocks, and such a body is parsed at once, with no wait,
    // nothing taken from the budget, and the token compared once, by the handler. An awaited read
    // of data already at hand would cost a hand-over to another worker.
    if (!continue_expected && !at_hand()) read_at_hand();
    // A body that must be awaited is first judged by the head's token: the verdict decides only
    // whether the connection keeps its place at the cap while the body arrives and how much of the
    // budget the body may take. The answer is still the handler's, from the token it holds once
    // the body is in.
    std::optional<BodyShare> share;
    const auto body_share = [&](const http::fields& headers) {
      if (!share) {
        share = m_router->passes_token_step(headers) ? BodyShare::Whole : BodyShare::TokenLess;
        if (*share == BodyShare::Whole) closable = false;
      }
      return *share;
    };
    // A body still to come is held across waits: its announced length must fit the budget now.
    if (length && !at_hand() &&
        !cover_body(static_cast<std::size_t>(*length), body_share(request))) {
      co_return co_await refuse_body(BodyRefusal::busy(), false);
    }
    if (continue_expected) {
      body_share(request);
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      const auto [error, written] =
          co_await asio::async_write(m_socket, asio::buffer(kContinue), kUseTuple);
      (void)written;
      if (error) co_return After::Close;
    }

    // The head moves into the body's parser: from here on its fields are read there.
    http::request_parser<http::string_body> body(std::move(head));
    body.body_limit(kBodyLimit);
    body.eager(true);
    // A chunked body announces no length: before each wait, what it holds so far must fit the
    // budget.
    bool over_budget = false;
    const beast::error_code error = co_await read_until(
        body, [](const auto& parser) { return parser.is_done(); },
        [&] {
          if (cover_body(body.get().body().capacity(), body_share(body.get())))
            return beast::error_code{};
          over_budget = true;
          return beast::error_code(asio::error::no_buffer_space);
        });
    if (over_budget) co_return co_await refuse_body(BodyRefusal::busy(), false);
    if (error == http::error::body_limit || error == http::error::buffer_overflow)
      co_return co_await refuse_body(BodyRefusal::too_large(), false);
    // Timed out, or closed to make room at the cap.
    if (m_timed_out || !m_socket.is_open()) co_return After::Close;
    if (error) co_return co_await refuse_body(BodyRefusal::unreceivable(error.message()), false);

    const auto& received = body.get();
    const After after = m_keep_alive ? After::KeepAlive : After::Close;
    co_return co_await write(m_router->answer_hook(received, received.body()), after, false);
  }

  // Reads until `enough(parser)` holds: parses what the buffer holds, then awaits one read at a
  // time, so that the strand, and the watchdog on it, runs between reads however fast the client
  // sends. `before_wait` runs before each wait and may end the read with an error of its own.
  template <class Parser, class Enough, class BeforeWait>
  asio::awaitable<beast::error_code> read_until(Parser& parser, Enough enough,
                                                BeforeWait before_wait) {
    for (;;) {
      const beast::error_code parsed = parse(parser, enough);
      if (parsed != http::error::need_more) co_return parsed;
      // What the parser needs whole (a head, a chunk-size line, a trailer) has outgrown the buffer.
      if (m_buffer.size() >= m_buffer.max_size()) co_return http::error::buffer_overflow;
      if (const beast::error_code refused = before_wait()) co_return refused;
      const auto space = m_buffer.prepare(beast::read_size(m_buffer, kReadChunk));
      const auto [error, n] = co_await m_socket.async_read_some(space, kUseTuple);
      m_buffer.commit(n);
      account_buffer();
      if (error == asio::error::eof) {
        if (!parser.got_some()) co_return http::error::end_of_stream;
        beast::error_code ended;
        parser.put_eof(ended);
        co_return ended;
      }
      if (error) co_return error;
    }
  }

  // Feeds the buffered bytes to the parser until `enough(parser)` holds: need_more while it wants
  // more than the buffer holds.
  template <class Parser, class Enough>
  beast::error_code parse(Parser& parser, Enough enough) {
    while (m_buffer.size() > 0 && !enough(parser)) {
      beast::error_code error;
      const std::size_t used = parser.put(m_buffer.data(), error);
      m_buffer.consume(used);
      if (error) return error;
      if (used == 0) break;
    }
    return enough(parser) ? beast::error_code{} : beast::error_code(http::error::need_more);
  }

  // One read of what the socket has at hand, without waiting: nothing when nothing has arrived;
  // a failure shows again in the next awaited read.
  void read_at_hand() {
    beast::error_code ignored;
    const std::size_t n =
        m_socket.read_some(m_buffer.prepare(beast::read_size(m_buffer, kReadChunk)), ignored);
    m_buffer.commit(n);
    account_buffer();
  }

  asio::awaitable<After> refuse_body(const BodyRefusal& refusal, bool body_consumed) {
    const After after = !body_consumed ? After::DrainThenClose
                        : m_keep_alive ? After::KeepAlive
                                       : After::Close;
    co_return co_await write(HttpAnswer::plain_text(refusal.status, refusal.text), after, false);
  }

  // A request line or header block that could not be read: answered when the client sent
  // something unreadable, silently closed when it went away, took too long or made room for a
  // newcomer.
  asio::awaitable<After> refuse_head(const beast::error_code& error) {
    m_version = 11;
    m_keep_alive = false;
    if (error == http::error::header_limit) {
      co_return co_await write(HttpAnswer::empty(http::status::request_header_fields_too_large),
                               After::DrainThenClose, false);
    }
    if (error == http::error::buffer_overflow) {
      const BodyRefusal refusal = BodyRefusal::too_large();
      co_return co_await write(HttpAnswer::plain_text(refusal.status, refusal.text),
                               After::DrainThenClose, false);
    }
    const bool malformed =
        error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message;
    if (malformed) {
      co_return co_await write(HttpAnswer::empty(http::status::bad_request), After::DrainThenClose,
                               false);
    }
    co_return After::Close;
  }

  // The status line and headers are written by hand into a buffer the connection keeps, so an
  // answer costs no allocation of its own; every value in them is one of the API's constants.
  asio::awaitable<After> write(const HttpAnswer& answer, After after, bool is_head) {
    const std::string_view payload = answer.payload();
    const bool keep_alive = after == After::KeepAlive;
    m_head.clear();
    auto out = std::back_inserter(m_head);
    fmt::format_to(out, "HTTP/1.{} {} {}\r\n", m_version >= 11 ? 1 : 0,
                   static_cast<unsigned>(answer.status),
                   std::string_view(http::obsolete_reason(answer.status)));
    if (!answer.content_type.empty())
      fmt::format_to(out, "Content-Type: {}\r\n", answer.content_type);
    for (const auto& [name, value] : answer.headers) {
      fmt::format_to(out, "{}: {}\r\n", std::string_view(http::to_string(name)), value);
    }
    fmt::format_to(out, "Content-Length: {}\r\n", payload.size());
    if (m_version >= 11 && !keep_alive) m_head += "Connection: close\r\n";
    if (m_version < 11 && keep_alive) m_head += "Connection: keep-alive\r\n";
    m_head += "\r\n";

    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(m_head), asio::buffer(payload.data(), is_head ? 0 : payload.size())};
    set_deadline(m_options.io_timeout);
    // An answer mostly fits the socket's send buffer: written here at once, with a wait only for
    // what did not fit.
    beast::error_code error;
    const std::size_t sent = asio::write(m_socket, buffers, error);
    if (error == asio::error::would_block) {
      beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
      rest.consume(sent);
      const auto [awaited_error, written] = co_await asio::async_write(m_socket, rest, kUseTuple);
      (void)written;
      error = awaited_error;
    }
    co_return error ? After::Close : after;
  }

  // Reads and discards what the client still sends after a refusal, for a bounded time and amount,
  // so its pending bytes do not make the close reset the connection under the answer.
  asio::awaitable<void> drain() {
    beast::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 16 * 1024> sink{};
    std::size_t drained = 0;
    set_deadline(kLingerTime);
    while (drained < kLingerLimit) {
      const auto [error, n] = co_await m_socket.async_read_some(asio::buffer(sink), kUseTuple);
      if (error) break;
      drained += n;
    }
  }

  void close() {
    // Out of the pool first: whoever sees the connection closed finds its place free.
    leave_pool();
    beast::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_closed = true;
    m_watchdog.cancel();
    m_buffer.clear();
    m_buffer.shrink_to_fit();
  }

  // What the pool counts of this connection follows its read buffer's allocation.
  void account_buffer() {
    const std::size_t now = m_buffer.capacity();
    if (now > m_buffer_held) m_pool->add_buffered(now - m_buffer_held);
    if (now < m_buffer_held) m_pool->remove_buffered(m_buffer_held - now);
    m_buffer_held = now;
  }

  // Holds at least `bytes` of the budget, or of its token-less part, for the current body: false,
  // holding what it held, when there is no room for the rest. One body keeps one share.
  bool cover_body(std::size_t bytes, BodyShare share) {
    if (bytes <= m_body_held) return true;
    if (!m_pool->reserve_body(bytes - m_body_held, share)) return false;
    m_body_held = bytes;
    m_body_share = share;
    return true;
  }

  // Most bodies are parsed at once and never take from the budget: they leave the pool's shared
  // counters alone.
  void release_body() {
    if (m_body_held == 0) return;
    m_pool->release_body(m_body_held, m_body_share);
    m_body_held = 0;
  }

  void leave_pool() {
    if (!m_in_pool) return;
    m_in_pool = false;
    release_body();
    m_pool->remove_buffered(m_buffer_held);
    m_buffer_held = 0;
    m_pool->leave(*this);
  }

  static bool expects_continue(const http::request_header<>& request) {
    const auto it = request.find(http::field::expect);
    return request.version() >= 11 && it != request.end() &&
           beast::iequals(it->value(), "100-continue");
  }

  // Moving the deadline is only a store; the watchdog's timer is re-armed when it wakes early, or
  // at once when the deadline comes before the timer's expiry. One timer per connection, not one
  // per read or write. The watchdog wakes at least once per head time-out, so the head's deadline
  // that every kept-alive request sets never comes before the timer's expiry and costs no timer
  // operation.
  void set_deadline(std::chrono::steady_clock::duration timeout) {
    m_deadline = std::chrono::steady_clock::now() + timeout;
    if (m_deadline < m_watchdog.expiry()) m_watchdog.cancel();
  }

  static asio::awaitable<void> watch(std::shared_ptr<Connection> self) {
    constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
    while (!self->m_closed) {
      self->m_watchdog.expires_at(std::min(
          self->m_deadline, std::chrono::steady_clock::now() + self->m_options.header_timeout));
      co_await self->m_watchdog.async_wait(use_tuple);
      if (self->m_closed) co_return;
      if (std::chrono::steady_clock::now() >= self->m_deadline) {
        // Ends the pending read or write with an error; the request loop then closes.
        self->m_timed_out = true;
        beast::error_code ignored;
        self->m_socket.close(ignored);
        co_return;
      }
    }
  }

  tcp::socket m_socket;
  asio::steady_timer m_watchdog;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  bool m_closed = false;
  bool m_timed_out = false;
  // Bounded: a read that would pass its maximum ends with buffer_overflow.
  beast::flat_buffer m_buffer;
  std::shared_ptr<const Router> m_router;
  HookServerOptions m_options;
  std::shared_ptr<ConnectionPool> m_pool;
  bool m_in_pool = true;
  std::size_t m_buffer_held = 0;  // counted in the pool
  std::size_t m_body_held = 0;    // taken from the pool's budget
  BodyShare m_body_share = BodyShare::Whole;
  std::string m_head;
  unsigned m_version = 11;
  bool m_keep_alive = true;
};

asio::awaitable<void> run_connection(std::shared_ptr<Connection> connection) {
  co_await connection->run();
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       HookServerOptions options,
                                       std::shared_ptr<ConnectionPool> pool) {
  // Made, and so counted in the pool, before the task runs: a burst of accepts counts each one.
  auto connection =
      std::make_shared<Connection>(std::move(socket), std::move(router), options, std::move(pool));
  return run_connection(std::move(connection));
}

}  // namespace halvex_core::hook_server
