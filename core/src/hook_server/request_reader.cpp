#include "hook_server/request_reader.hpp"

#include <array>
#include <cctype>

#include "json/strict_reader.hpp"

namespace halvex_core::hook_server {

namespace {

constexpr std::array kHookRequestFields{
    json::FieldSchema{"source", json::Presence::Required},  json::FieldSchema{"event", json::Presence::Required},
    json::FieldSchema{"state", json::Presence::Required},   json::FieldSchema{"session", json::Presence::Optional},
    json::FieldSchema{"ts", json::Presence::Optional},      json::FieldSchema{"meta", json::Presence::Optional},
};

constexpr json::RecordSchema kHookRequestSpec{
    "HookRequest",
    kHookRequestFields,
    json::UnknownKeys::Refuse,
    json::RecordForm::ObjectOrArray,
};

enum Field : std::size_t { kSource, kEvent, kState, kSession, kTs, kMeta };

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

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
    if (!std::isalnum(static_cast<unsigned char>(c)) && kSpecials.find(c) == std::string_view::npos) return false;
  }
  return true;
}

HookRequest read_fields(json::StrictReader& reader) {
  HookRequest request;
  for (auto record = reader.record(kHookRequestSpec); auto field = record.next();) {
    switch (*field) {
      case kSource:
        request.source = reader.read_string();
        break;
      case kEvent:
        request.event = reader.read_string();
        break;
      case kState:
        request.state = reader.read_string();
        break;
      case kSession:
        if (!reader.take_null()) request.session = reader.read_string();
        break;
      case kTs:
        if (!reader.take_null()) request.ts = reader.read_unsigned<std::uint64_t>();
        break;
      case kMeta:
        if (!reader.take_null()) request.meta = reader.read_object();
        break;
      default:
        break;
    }
  }
  return request;
}

}  // namespace

BodyRefusal BodyRefusal::content_type() {
  return {http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"};
}

BodyRefusal BodyRefusal::too_large() {
  return {http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded"};
}

BodyRefusal BodyRefusal::unreceivable(std::string_view cause) {
  return {http::status::bad_request, "Failed to buffer the request body: " + std::string(cause)};
}

BodyRefusal BodyRefusal::syntax(std::string_view message) {
  return {http::status::bad_request, "Failed to parse the request body as JSON: " + std::string(message)};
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

std::expected<HookRequest, BodyRefusal> read_hook_request(std::string_view body) {
  auto request = json::read_document(body, read_fields);
  if (request) return std::move(*request);
  const json::ReadError& error = request.error();
  if (error.kind == json::ErrorKind::Syntax) return std::unexpected(BodyRefusal::syntax(error.message_with_path()));
  return std::unexpected(BodyRefusal::data(error.message_with_path()));
}

}  // namespace halvex_core::hook_server
