#include "hook_server/handlers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "engine/engine.hpp"
#include "hook_server/shared_state.hpp"
#include "theme/load.hpp"

namespace halvex_core::hook_server {

namespace {

constexpr std::string_view kBearerPrefix = "Bearer ";

HttpAnswer error_answer(http::status status, ErrorCode code, std::string detail) {
  return HttpAnswer::json(status,
                          to_json_text(to_json(ErrorResponse{false, code, std::move(detail)})));
}

bool is_header_text(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

bool passes_token_step(const SharedState& shared, const http::fields& headers) {
  const std::string_view presented = presented_token(headers);
  // Compared inside the short read section rather than on a copy: the same answer without
  // copying the secret on every request.
  const auto authorized = shared.token.read([&](const std::optional<std::string>& expected) {
    return !expected.has_value() || tokens_equal(presented, *expected);
  });
  return authorized.value_or(false);  // a token that cannot be read admits nobody
}

std::string_view presented_token(const http::fields& headers) {
  const auto it = headers.find(http::field::authorization);
  if (it == headers.end()) return {};
  const std::string_view value = it->value();
  if (!is_header_text(value) || !value.starts_with(kBearerPrefix)) return {};
  return value.substr(kBearerPrefix.size());
}

bool tokens_equal(std::string_view presented, std::string_view expected) {
  // Every byte of the expected token is visited whatever the presented text holds; only the
  // length of the expected token shows in the time taken.
  unsigned difference = presented.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto given = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0U;
    difference |= given ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

HttpAnswer hook_handler(SharedState& shared, const http::fields& headers,
                        const HookRequest& request) {
  if (!passes_token_step(shared, headers)) {
    return error_answer(http::status::unauthorized, ErrorCode::Unauthorized, "token 不匹配");
  }
  if (request.event != "state_change") {
    return error_answer(http::status::bad_request, ErrorCode::InvalidRequest,
                        "event 不支持: " + request.event);
  }
  if (!theme::is_valid_name(request.source) || !theme::is_valid_name(request.state)) {
    return error_answer(http::status::bad_request, ErrorCode::InvalidRequest,
                        "source/state 命名非法（允许字母数字_-，≤64）");
  }
  const auto applied =
      engine::process_event(shared, request.source, request.state, request.session, request.ts);
  if (!applied) {
    return error_answer(http::status::internal_server_error, ErrorCode::InternalError,
                        applied.error().display());
  }
  // The answer to every accepted event, written directly: the state passed the name rule above, so
  // it needs no escaping, and the text is the one to_json(HookResponse::for_event) gives.
  return HttpAnswer::json(
      http::status::ok, fmt::format(R"({{"ok":true,"applied":{},"detail":"state={} applied={}"}})",
                                    *applied, request.state, *applied));
}

StatusSnapshot status_snapshot(const SharedState& shared) {
  // One member at a time, each lock released before the next is taken; a snapshot may therefore
  // mix values from before and after a concurrent change.
  StatusSnapshot snapshot;
  snapshot.business.theme = shared.theme_name.get().value_or(std::string());
  const auto business =
      shared.arbiter.read([](const arbiter::Arbiter& arbiter) { return arbiter.current(); });
  if (business) {
    snapshot.business.state = business->state;
    snapshot.business.source = business->source;
    snapshot.business.session = business->session;
    snapshot.business.since_ts = business->since_ms;
  } else {
    snapshot.business.state = arbiter::kIdle;
  }
  snapshot.device = shared.device.get().value_or(DeviceSnapshot{});
  snapshot.service.port = shared.port.get().value_or(kDefaultPort);
  snapshot.service.token_enabled =
      shared.token.read([](const std::optional<std::string>& token) { return token.has_value(); })
          .value_or(false);
  snapshot.service.version = shared.version;
  return snapshot;
}

HttpAnswer status_handler(const SharedState& shared) {
  return HttpAnswer::json(http::status::ok, to_json_text(to_json(status_snapshot(shared))));
}

HttpAnswer health_handler(const SharedState& shared) {
  return HttpAnswer::json(http::status::ok,
                          to_json_text(to_json(HealthResponse{true, shared.version})));
}

}  // namespace halvex_core::hook_server
