// Feeds arbitrary bytes to what the hook server reads from a request before any handler runs: the
// body reader, the Content-Type check, the target's path and the bearer token of a header.
// Checks that a body is either read or refused with one of the refusal kinds, and that what was
// read survives a round trip through its JSON form.

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "hook_server/handlers.hpp"
#include "hook_server/request_reader.hpp"
#include "hook_server/router.hpp"

namespace {

using namespace halvex_core::hook_server;

void check(bool condition) {
  if (!condition) std::abort();
}

void check_body(std::string_view body) {
  const auto request = read_hook_request(body);
  if (!request) {
    const auto& refusal = request.error();
    if (refusal.status == http::status::bad_request) {
      check(refusal.text.starts_with("Failed to parse the request body as JSON: "));
    } else {
      check(refusal.status == http::status::unprocessable_entity);
      check(refusal.text.starts_with("Failed to deserialize the JSON body into the target type: "));
    }
    check(refusal.text.find(" at line ") != std::string::npos);
    return;
  }
  nlohmann::json again = {
      {"source", request->source}, {"event", request->event}, {"state", request->state}};
  if (request->session) again["session"] = *request->session;
  if (request->ts) again["ts"] = *request->ts;
  const auto reread = read_hook_request(again.dump());
  check(reread.has_value());
  check(reread->source == request->source && reread->event == request->event &&
        reread->state == request->state && reread->session == request->session &&
        reread->ts == request->ts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_body(text);

  // The same bytes as a header value and as a request target.
  const bool is_json = is_json_content_type(text);
  if (is_json) check(text.find('/') != std::string_view::npos);
  const auto path = target_path(text);
  check(path.empty() || path.starts_with('/'));
  check(path.find_first_of("?#") == std::string_view::npos);

  // Header values are at most 64 KiB; the HTTP parser never hands over a longer one.
  if (size < 60'000) {
    http::fields headers;
    headers.set(http::field::authorization, text);
    const auto token = presented_token(headers);
    check(token.empty() || headers[http::field::authorization].starts_with("Bearer "));
    check(tokens_equal(token, token));
  }
  return 0;
}
