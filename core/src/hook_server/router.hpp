#pragma once
// The hook API's routes: which answer a method and path get, the GET routes' answers (status,
// health, the API description and its docs page) and the POST /hook answer for a received body.
// Reading the request from the socket is the connection's part (connection.hpp).

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "hook_server/http_answer.hpp"

namespace halvex_core::hook_server {

class SharedState;

enum class RouteKind { Hook, Status, Health, OpenApi, DocsRedirect, DocsFile };

// A request's method and path that a route serves.
struct Route {
  RouteKind kind = RouteKind::Hook;
  std::string docs_file;  // for DocsFile: the path below /docs/ ("" for the page itself)
};

class Router {
 public:
  explicit Router(std::shared_ptr<SharedState> shared);

  // The route for a request, or the answer when there is none: 404 for an unknown path, 405 with
  // `Allow` for a known path asked with another method. Every GET route also takes HEAD. The path
  // is the target without its query; it is matched exactly, without decoding.
  std::variant<Route, HttpAnswer> resolve(http::verb method, std::string_view target) const;

  // The answer of a GET route (the same for HEAD, whose body the connection drops).
  HttpAnswer answer_get(const Route& route) const;

  // The answer to POST /hook once its body has arrived with a JSON content type: the body's
  // refusal (400, 422) or the hook handler's answer.
  HttpAnswer answer_hook(const http::fields& headers, std::string_view body) const;

 private:
  std::shared_ptr<SharedState> shared_;
  std::string openapi_json_;
};

// The router for one server, carrying the shared state; built once per port tried.
std::shared_ptr<const Router> router(std::shared_ptr<SharedState> shared);

// The path of a request target: origin form up to "?" or "#", or the path of an absolute-form
// target; empty for anything else (such as "*").
std::string_view target_path(std::string_view target);

}  // namespace halvex_core::hook_server
