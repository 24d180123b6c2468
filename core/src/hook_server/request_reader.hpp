#pragma once
// Reading the body of POST /hook into a HookRequest, and the refusals of a body that cannot be
// read, each with its status and plain text. These refusals come before the hook handler's own
// checks, so they do not depend on the bearer token.

#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "hook_server/records.hpp"

namespace halvex_core::hook_server {

namespace http = boost::beast::http;

inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

struct BodyRefusal {
  http::status status = http::status::bad_request;
  std::string text;

  // 415: the Content-Type is missing or not JSON.
  static BodyRefusal content_type();
  // 413: the body is longer than kBodyLimit.
  static BodyRefusal too_large();
  // 503: the bodies held by the server while they arrive would pass its budget.
  static BodyRefusal busy();
  // 400: the body could not be received; `cause` says why.
  static BodyRefusal unreceivable(std::string_view cause);
  // 400: the body is not one JSON value (or nests too deep).
  static BodyRefusal syntax(std::string_view message);
  // 422: JSON that does not fit HookRequest.
  static BodyRefusal data(std::string_view message);

  friend bool operator==(const BodyRefusal&, const BodyRefusal&) = default;
};

// Whether a Content-Type value names JSON: type `application` with subtype `json` or a `+json`
// suffix, compared without regard to case, parameters allowed.
bool is_json_content_type(std::string_view value);

// Reads the body as a HookRequest object, or as an array of its fields in order.
[[nodiscard]] Result<HookRequest, BodyRefusal> read_hook_request(std::string_view body);

}  // namespace halvex_core::hook_server
