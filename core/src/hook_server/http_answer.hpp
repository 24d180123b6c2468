#pragma once
// One HTTP answer of the hook API before it is put on the wire: status, content type, body and the
// few extra headers the API uses (Allow, Location). Handlers and the router build these; the
// connection turns them into a response, dropping the body for HEAD.

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex_core::hook_server {

namespace http = boost::beast::http;

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";

struct HttpAnswer {
  http::status status = http::status::ok;
  // One of the API's constant types, never built per answer; empty: no Content-Type header.
  std::string_view content_type;
  std::string body;
  // An embedded file served without a copy; when set it is the body instead of `body`.
  std::string_view fixed_body;
  std::vector<std::pair<http::field, std::string>> headers;

  std::string_view payload() const {
    return fixed_body.data() != nullptr ? fixed_body : std::string_view(body);
  }

  static HttpAnswer json(http::status status, std::string body) {
    return {status, kJsonContentType, std::move(body), {}, {}};
  }
  static HttpAnswer plain_text(http::status status, std::string text) {
    return {status, kPlainTextContentType, std::move(text), {}, {}};
  }
  static HttpAnswer empty(http::status status) { return {status, {}, {}, {}, {}}; }
};

}  // namespace halvex_core::hook_server
