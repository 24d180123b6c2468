#pragma once
// The hook API's records: the body an agent posts to /hook, and the answers of the API, each
// written as compact JSON with every key in its fixed order and null for an absent value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "hook_server/device_snapshot.hpp"

namespace halvex_core::hook_server {

// The body of POST /hook.
struct HookRequest {
  std::string source;
  std::string event;
  std::string state;
  std::optional<std::string> session;
  std::optional<std::uint64_t> ts;     // Unix milliseconds; absent: the engine's clock
  std::optional<nlohmann::json> meta;  // free pass-through data, read and ignored

  friend bool operator==(const HookRequest&, const HookRequest&) = default;
};

// An accepted event: whether it changed the business state.
struct HookResponse {
  bool ok = true;
  bool applied = false;
  std::string detail;  // "state={} applied={}"

  static HookResponse for_event(std::string_view state, bool applied);
};

enum class ErrorCode { Unauthorized, InvalidRequest, InternalError };

// "UNAUTHORIZED", "INVALID_REQUEST", "INTERNAL_ERROR".
std::string_view to_string(ErrorCode code);

// A refusal that the hook handler itself makes (not one of an unreadable body).
struct ErrorResponse {
  bool ok = false;
  ErrorCode code = ErrorCode::InvalidRequest;
  std::string detail;
};

struct HealthResponse {
  bool ok = true;
  std::string version;
};

struct ServiceSnapshot {
  std::string version;
  std::uint16_t port = 0;
  bool token_enabled = false;

  friend bool operator==(const ServiceSnapshot&, const ServiceSnapshot&) = default;
};

// The business state as the status API and the UI show it (without its hold deadline).
struct BusinessSnapshot {
  std::string state;
  std::optional<std::string> source;
  std::optional<std::string> session;
  std::uint64_t since_ts = 0;
  std::string theme;

  friend bool operator==(const BusinessSnapshot&, const BusinessSnapshot&) = default;
};

struct StatusSnapshot {
  ServiceSnapshot service;
  DeviceSnapshot device;
  BusinessSnapshot business;

  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};

nlohmann::ordered_json to_json(const HookResponse& response);
nlohmann::ordered_json to_json(const ErrorResponse& response);
nlohmann::ordered_json to_json(const HealthResponse& response);
nlohmann::ordered_json to_json(const ServiceSnapshot& snapshot);
nlohmann::ordered_json to_json(const BusinessSnapshot& snapshot);
nlohmann::ordered_json to_json(const StatusSnapshot& snapshot);

// Compact JSON text: no spaces or line breaks, UTF-8 with the usual escapes; bytes that are not
// UTF-8 are replaced rather than failing the answer.
std::string to_json_text(const nlohmann::ordered_json& value);

}  // namespace halvex_core::hook_server
