#include "hook_server/records.hpp"

#include <fmt/format.h>

#include "json/or_null.hpp"

namespace halvex_core::hook_server {

namespace {

using Json = nlohmann::ordered_json;

}  // namespace

HookResponse HookResponse::for_event(std::string_view state, bool applied) {
  return {true, applied, fmt::format("state={} applied={}", state, applied)};
}

std::string_view to_string(ErrorCode code) {
  switch (code) {
    case ErrorCode::Unauthorized:
      return "UNAUTHORIZED";
    case ErrorCode::InvalidRequest:
      return "INVALID_REQUEST";
    case ErrorCode::InternalError:
      return "INTERNAL_ERROR";
  }
  return "INTERNAL_ERROR";
}

Json to_json(const HookResponse& response) {
  Json json = Json::object();
  json["ok"] = response.ok;
  json["applied"] = response.applied;
  json["detail"] = response.detail;
  return json;
}

Json to_json(const ErrorResponse& response) {
  Json json = Json::object();
  json["ok"] = response.ok;
  json["code"] = to_string(response.code);
  json["detail"] = response.detail;
  return json;
}

Json to_json(const HealthResponse& response) {
  Json json = Json::object();
  json["ok"] = response.ok;
  json["version"] = response.version;
  return json;
}

Json to_json(const ServiceSnapshot& snapshot) {
  Json json = Json::object();
  json["version"] = snapshot.version;
  json["port"] = snapshot.port;
  json["tokenEnabled"] = snapshot.token_enabled;
  return json;
}

Json to_json(const BusinessSnapshot& snapshot) {
  Json json = Json::object();
  json["state"] = snapshot.state;
  json["source"] = json::or_null(snapshot.source);
  json["session"] = json::or_null(snapshot.session);
  json["sinceTs"] = snapshot.since_ts;
  json["theme"] = snapshot.theme;
  return json;
}

Json to_json(const StatusSnapshot& snapshot) {
  Json json = Json::object();
  json["service"] = to_json(snapshot.service);
  json["device"] = to_json(snapshot.device);
  json["business"] = to_json(snapshot.business);
  return json;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace halvex_core::hook_server
