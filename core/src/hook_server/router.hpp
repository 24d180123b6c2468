#pragma once
// The hook API's routes: which answer a method and path get, the GET routes' answers (status,
// health, the API description and its docs page) and the POST /hook answer for a received body.
// Reading the request from the socket is the connection's part (connection.hpp).

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "hook_server/http_answer.hpp"

namespace halvex_core::state {
class SharedState;
}  // namespace halvex_core::state

namespace halvex_core::hook_server {

using state::SharedState;

enum class RouteKind { Hook, Status, Health, OpenApi, DocsRedirect, DocsFile };

// A request's method and path that a route serves.
struct Route {
  RouteKind kind = RouteKind::Hook;
  std::string docs_file;  // for DocsFile: the path below /docs/ ("" for the page itself)
};

class Router {
 public:
  // `port` is the bound port, the one a request's Host may name.
  Router(std::shared_ptr<SharedState> shared, std::uint16_t port);

  // Whether the request's Host header is absent or names this server (host_rule.hpp); a request
  // carrying several Host headers names none.
  bool accepts_host(const http::fields& headers) const;

  // The route for a request, or the answer when there is none: 404 for an unknown path, 405 with
  // `Allow` for a known path asked with another method. Every GET route also takes HEAD. The path
  // is the target without its query; it is matched exactly, without decoding.
  std::variant<Route, HttpAnswer> resolve(http::verb method, std::string_view target) const;

  // The answer of a GET route (the same for HEAD, whose body the connection drops).
  HttpAnswer answer_get(const Route& route) const;

  // Whether a POST /hook with these headers passes the hook handler's token step as things stand.
  // Taken at the head only for a request whose body must be awaited: it decides the connection's
  // place at the cap and its body's share of the budget, never the answer, which the handler's own
  // check gives once the body is in.
  bool passes_token_step(const http::fields& headers) const;

  // The answer to POST /hook once its body has arrived with a JSON content type: the body's
  // refusal (400, 422) or the hook handler's answer.
  HttpAnswer answer_hook(const http::fields& headers, std::string_view body) const;

 private:
  std::shared_ptr<SharedState> m_shared;
  std::uint16_t m_port;
  std::string m_openapi_json;
};

// The router for one server, carrying the shared state; built once the port is bound.
std::shared_ptr<const Router> router(std::shared_ptr<SharedState> shared, std::uint16_t port);

// The path of a request target: origin form up to "?" or "#", or the path of an absolute-form
// target; empty for anything else (such as "*").
std::string_view target_path(std::string_view target);

}  // namespace halvex_core::hook_server
