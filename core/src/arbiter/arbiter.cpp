#include "arbiter/arbiter.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "json/or_null.hpp"

namespace halvex_core::arbiter {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return sum;
}

}  // namespace

BusinessState BusinessState::idle(std::uint64_t now_ms) {
  return BusinessState{kIdle, std::nullopt, std::nullopt, now_ms, std::nullopt};
}

nlohmann::ordered_json to_json(const BusinessState& state) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = state.state;
  j["source"] = json::or_null(state.source);
  j["session"] = json::or_null(state.session);
  j["since_ms"] = state.since_ms;
  j["hold_until_ms"] = json::or_null(state.hold_until_ms);
  return j;
}

std::string to_json_string(const BusinessState& state) {
  return to_json(state).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Arbiter::Arbiter(std::uint64_t now_ms) : m_current(BusinessState::idle(now_ms)) {}

ApplyResult Arbiter::apply(const HookEvent& event, std::optional<std::uint64_t> hold_ms,
                           std::uint64_t now_ms) {
  const bool changed =
      event.state != m_current.state || !m_current.source || *m_current.source != event.source;
  if (!changed) {
    return {false, m_current};
  }
  m_current = BusinessState{
      event.state,
      event.source,
      event.session,
      now_ms,
      hold_ms && *hold_ms > 0 ? std::optional(saturating_add(now_ms, *hold_ms)) : std::nullopt,
  };
  return {true, m_current};
}

std::optional<BusinessState> Arbiter::tick(std::uint64_t now_ms) {
  if (!m_current.hold_until_ms || now_ms < *m_current.hold_until_ms) {
    return std::nullopt;
  }
  m_current = BusinessState::idle(now_ms);
  return m_current;
}

BusinessState Arbiter::reset(std::uint64_t now_ms) {
  m_current = BusinessState::idle(now_ms);
  return m_current;
}

}  // namespace halvex_core::arbiter
