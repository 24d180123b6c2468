#pragma once
// The arbiter of the business state: many agents report states, the light shows one. It decides
// whether an event replaces the current state, stamps when it did, keeps the deadline after which
// a held state falls back to "IDLE", and resets on request. It holds no lock and reads no clock:
// every call is given the current time in Unix milliseconds.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace halvex_core::arbiter {

inline constexpr const char* kIdle = "IDLE";

struct BusinessState {
  std::string state;
  std::optional<std::string> source;  // absent after start, reset and hold expiry
  std::optional<std::string> session;
  std::uint64_t since_ms = 0;
  std::optional<std::uint64_t> hold_until_ms;  // from then on the state falls back to "IDLE"

  // {"IDLE", no source, no session, since `now`, not held}.
  static BusinessState idle(std::uint64_t now_ms);

  friend bool operator==(const BusinessState&, const BusinessState&) = default;
};

// {"state":…,"source":…,"session":…,"since_ms":…,"hold_until_ms":…}: every key, in this order,
// null for an absent value.
nlohmann::ordered_json to_json(const BusinessState& state);
// The compact text of `to_json`.
std::string to_json_string(const BusinessState& state);

struct HookEvent {
  std::string source;
  std::string state;
  std::optional<std::string> session;
  std::uint64_t ts = 0;  // carried, not used by the arbiter
};

struct ApplyResult {
  bool changed = false;
  BusinessState current;  // the state after the call
};

class Arbiter {
 public:
  explicit Arbiter(std::uint64_t now_ms);

  // Replaces the current state when the event's state or source differs, or when the current
  // state has no source; the session is not compared and a running hold does not protect the
  // state. `hold_ms` is the hold time the active theme gives the event's state.
  ApplyResult apply(const HookEvent& event, std::optional<std::uint64_t> hold_ms,
                    std::uint64_t now_ms);

  // The new "IDLE" state when a hold has expired at `now_ms`, else nothing.
  std::optional<BusinessState> tick(std::uint64_t now_ms);

  // Back to "IDLE" unconditionally.
  BusinessState reset(std::uint64_t now_ms);

  const BusinessState& current() const { return m_current; }

 private:
  BusinessState m_current;
};

}  // namespace halvex_core::arbiter
