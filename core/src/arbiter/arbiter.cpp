#include "arbiter/arbiter.hpp"

#include <limits>

namespace halvex_core::arbiter {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return sum;
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

BusinessState BusinessState::idle(std::uint64_t now_ms) {
  return BusinessState{kIdle, std::nullopt, std::nullopt, now_ms, std::nullopt};
}

nlohmann::ordered_json to_json(const BusinessState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = state.state;
  j["source"] = or_null(state.source);
  j["session"] = or_null(state.session);
  j["since_ms"] = state.since_ms;
  j["hold_until_ms"] = or_null(state.hold_until_ms);
  return j;
}

std::string to_json_string(const BusinessState& state) {
  return to_json(state).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Arbiter::Arbiter(std::uint64_t now_ms) : current_(BusinessState::idle(now_ms)) {}

ApplyResult Arbiter::apply(const HookEvent& event, std::optional<std::uint64_t> hold_ms, std::uint64_t now_ms) {
  const bool changed =
      event.state != current_.state || !current_.source || *current_.source != event.source;
  if (!changed) {
    return {false, current_};
  }
  current_ = BusinessState{
      event.state,
      event.source,
      event.session,
      now_ms,
      hold_ms && *hold_ms > 0 ? std::optional(saturating_add(now_ms, *hold_ms)) : std::nullopt,
  };
  return {true, current_};
}

std::optional<BusinessState> Arbiter::tick(std::uint64_t now_ms) {
  if (!current_.hold_until_ms || now_ms < *current_.hold_until_ms) {
    return std::nullopt;
  }
  current_ = BusinessState::idle(now_ms);
  return current_;
}

BusinessState Arbiter::reset(std::uint64_t now_ms) {
  current_ = BusinessState::idle(now_ms);
  return current_;
}

}  // namespace halvex_core::arbiter
