#include "hook_server/request_reader.hpp"

#include <array>
#include <boost/beast/core/string.hpp>
#include <cctype>

#include "base/result.hpp"
#include "json/record_fields.hpp"

namespace halvex_core::hook_server {

namespace {

using boost::beast::iequals;

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// RFC 9110 token characters, the only ones a media type's type and subtype may hold.
bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && kSpecials.find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

constexpr json::FieldReader<HookRequest> kHookRequestFields[] = {
    {{"source", json::Presence::Required}, json::member<&HookRequest::source>},
    {{"event", json::Presence::Required}, json::member<&HookRequest::event>},
    {{"state", json::Presence::Required}, json::member<&HookRequest::state>},
    {{"session", json::Presence::Optional}, json::member<&HookRequest::session>},
    {{"ts", json::Presence::Optional}, json::member<&HookRequest::ts>},
    {{"meta", json::Presence::Optional},
     [](json::StrictReader& reader, HookRequest& request) {
       if (!reader.take_null()) request.meta = reader.read_object();
     }},
};

HookRequest read_fields(json::StrictReader& reader) {
  return json::read_record(reader, "HookRequest", kHookRequestFields, json::UnknownKeys::Refuse,
                           json::RecordForm::ObjectOrArray);
}

}  // namespace

BodyRefusal BodyRefusal::content_type() {
  return {http::status::unsupported_media_type,
          "Expected request with `Content-Type: application/json`"};
}

BodyRefusal BodyRefusal::too_large() {
  return {http::status::payload_too_large,
          "Failed to buffer the request body: length limit exceeded"};
}

BodyRefusal BodyRefusal::busy() {
  return {http::status::service_unavailable, "Failed to buffer the request body: server busy"};
}

BodyRefusal BodyRefusal::unreceivable(std::string_view cause) {
  return {http::status::bad_request, "Failed to buffer the request body: " + std::string(cause)};
}

BodyRefusal BodyRefusal::syntax(std::string_view message) {
  return {http::status::bad_request,
          "Failed to parse the request body as JSON: " + std::string(message)};
}

BodyRefusal BodyRefusal::data(std::string_view message) {
  return {http::status::unprocessable_entity,
          "Failed to deserialize the JSON body into the target type: " + std::string(message)};
}

bool is_json_content_type(std::string_view value) {
  const std::string_view essence = trim(value.substr(0, value.find(';')));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype) || !iequals(type, "application")) return false;
  return iequals(subtype, "json") || ends_with_ignoring_case(subtype, "+json");
}

Result<HookRequest, BodyRefusal> read_hook_request(std::string_view body) {
  auto request = json::read_document(body, read_fields);
  if (request) return std::move(*request);
  const json::ReadError& error = request.error();
  if (error.kind == json::ErrorKind::Syntax)
    return std::unexpected(BodyRefusal::syntax(error.message_with_path()));
  return std::unexpected(BodyRefusal::data(error.message_with_path()));
}

}  // namespace halvex_core::hook_server
