#include "hook_server/router.hpp"

#include <iterator>

#include "hook_server/api_doc.hpp"
#include "hook_server/docs_assets.hpp"
#include "hook_server/handlers.hpp"
#include "hook_server/host_rule.hpp"
#include "hook_server/request_reader.hpp"

namespace halvex_core::hook_server {

namespace {

constexpr std::string_view kDocsPrefix = "/docs/";

HttpAnswer method_not_allowed(std::string_view allow) {
  HttpAnswer answer = HttpAnswer::empty(http::status::method_not_allowed);
  answer.headers.emplace_back(http::field::allow, std::string(allow));
  return answer;
}

std::string_view cut_query(std::string_view path) {
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

std::string_view target_path(std::string_view target) {
  if (target.starts_with('/')) return cut_query(target);
  const auto scheme_end = target.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path_start = target.find_first_of("/?#", scheme_end + 3);
  if (path_start == std::string_view::npos || target[path_start] != '/') return "/";
  return cut_query(target.substr(path_start));
}

Router::Router(std::shared_ptr<SharedState> shared, std::uint16_t port)
    : m_shared(std::move(shared)), m_port(port), m_openapi_json(ApiDoc::openapi().dump()) {}

bool Router::accepts_host(const http::fields& headers) const {
  const auto [first, last] = headers.equal_range(http::field::host);
  if (first == last) return true;
  if (std::next(first) != last) return false;
  return is_allowed_host(first->value(), m_port);
}

std::variant<Route, HttpAnswer> Router::resolve(http::verb method, std::string_view target) const {
  const std::string_view path = target_path(target);
  if (path == "/hook") {
    if (method == http::verb::post) return Route{RouteKind::Hook, {}};
    return method_not_allowed("POST");
  }

  Route route;
  if (path == "/api/status") {
    route.kind = RouteKind::Status;
  } else if (path == "/api/health") {
    route.kind = RouteKind::Health;
  } else if (path == "/openapi.json") {
    route.kind = RouteKind::OpenApi;
  } else if (path == "/docs") {
    route.kind = RouteKind::DocsRedirect;
  } else if (path.starts_with(kDocsPrefix)) {
    route.kind = RouteKind::DocsFile;
    route.docs_file = std::string(path.substr(kDocsPrefix.size()));
  } else {
    return HttpAnswer::empty(http::status::not_found);
  }
  if (method != http::verb::get && method != http::verb::head)
    return method_not_allowed("GET,HEAD");
  return route;
}

HttpAnswer Router::answer_get(const Route& route) const {
  switch (route.kind) {
    case RouteKind::Status:
      return status_handler(*m_shared);
    case RouteKind::Health:
      return health_handler(*m_shared);
    case RouteKind::OpenApi: {
      // The router outlives every connection that holds it, so the text is served without a copy.
      HttpAnswer answer{http::status::ok, kJsonContentType, {}, m_openapi_json, {}};
      return answer;
    }
    case RouteKind::DocsRedirect: {
      HttpAnswer answer = HttpAnswer::empty(http::status::see_other);
      answer.headers.emplace_back(http::field::location, std::string(kDocsPrefix));
      return answer;
    }
    case RouteKind::DocsFile: {
      const auto asset = find_docs_asset(route.docs_file);
      if (!asset) return HttpAnswer::empty(http::status::not_found);
      HttpAnswer answer{http::status::ok, asset->content_type, {}, asset->bytes, {}};
      return answer;
    }
    case RouteKind::Hook:
      break;
  }
  return HttpAnswer::empty(http::status::not_found);
}

bool Router::passes_token_step(const http::fields& headers) const {
  return hook_server::passes_token_step(*m_shared, headers);
}

HttpAnswer Router::answer_hook(const http::fields& headers, std::string_view body) const {
  auto request = read_hook_request(body);
  if (!request)
    return HttpAnswer::plain_text(request.error().status, std::move(request.error().text));
  return hook_handler(*m_shared, headers, *request);
}

std::shared_ptr<const Router> router(std::shared_ptr<SharedState> shared, std::uint16_t port) {
  return std::make_shared<const Router>(std::move(shared), port);
}

}  // namespace halvex_core::hook_server
