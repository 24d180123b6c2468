#include "arbiter/arbiter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace halvex_core::arbiter {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Step {
  const char* name;
  enum class Op { Apply, Tick, Reset } op;
  const char* source = "";
  const char* state = "";
  std::optional<std::string> session;
  std::optional<std::uint64_t> hold_ms;
  std::uint64_t now = 0;
  // Expectations: whether apply changed the state / tick returned a state, and the state after.
  bool changed = false;
  BusinessState after;
};

BusinessState held(const char* state, const char* source, std::optional<std::string> session,
                   std::uint64_t since, std::optional<std::uint64_t> until) {
  return BusinessState{state, std::string(source), std::move(session), since, until};
}

TEST(ArbiterTest, FollowsEventsHoldsExpiryAndReset) {
  using Op = Step::Op;
  const std::vector<Step> steps = {
      {"first event after start changes", Op::Apply, "codex", "WORKING", std::nullopt, std::nullopt,
       2000, true, held("WORKING", "codex", std::nullopt, 2000, std::nullopt)},
      {"same source and state with another session keeps everything", Op::Apply, "codex", "WORKING",
       std::string("s-2"), std::nullopt, 3000, false,
       held("WORKING", "codex", std::nullopt, 2000, std::nullopt)},
      {"another source replaces", Op::Apply, "claude-code", "WORKING", std::string("s-1"),
       std::nullopt, 4000, true,
       held("WORKING", "claude-code", std::string("s-1"), 4000, std::nullopt)},
      {"held state gets its deadline", Op::Apply, "codex", "SUCCESS", std::nullopt, 3000, 5000,
       true, held("SUCCESS", "codex", std::nullopt, 5000, 8000)},
      {"tick before the deadline keeps the hold", Op::Tick, "", "", std::nullopt, std::nullopt,
       7999, false, held("SUCCESS", "codex", std::nullopt, 5000, 8000)},
      {"tick at the deadline falls back to IDLE", Op::Tick, "", "", std::nullopt, std::nullopt,
       8000, true, BusinessState::idle(8000)},
      {"tick without a hold changes nothing", Op::Tick, "", "", std::nullopt, std::nullopt, 9000,
       false, BusinessState::idle(8000)},
      {"hold 0 is no hold", Op::Apply, "codex", "SUCCESS", std::nullopt, 0, 8100, true,
       held("SUCCESS", "codex", std::nullopt, 8100, std::nullopt)},
      {"held again", Op::Apply, "codex", "WAITING", std::nullopt, 5000, 8200, true,
       held("WAITING", "codex", std::nullopt, 8200, 13200)},
      {"a different state replaces a held one at once and clears the hold", Op::Apply, "codex",
       "WORKING", std::nullopt, std::nullopt, 8300, true,
       held("WORKING", "codex", std::nullopt, 8300, std::nullopt)},
      {"state names compare byte for byte", Op::Apply, "codex", "working", std::nullopt,
       std::nullopt, 8400, true, held("working", "codex", std::nullopt, 8400, std::nullopt)},
      {"reset", Op::Reset, "", "", std::nullopt, std::nullopt, 9000, true,
       BusinessState::idle(9000)},
      {"IDLE after reset counts as a change", Op::Apply, "codex", "IDLE", std::nullopt,
       std::nullopt, 9100, true, held("IDLE", "codex", std::nullopt, 9100, std::nullopt)},
      {"hold saturates at the largest value", Op::Apply, "codex", "SUCCESS", std::nullopt, kMax,
       9200, true, held("SUCCESS", "codex", std::nullopt, 9200, kMax)},
      {"a saturated deadline does not expire", Op::Tick, "", "", std::nullopt, std::nullopt,
       kMax - 1, false, held("SUCCESS", "codex", std::nullopt, 9200, kMax)},
  };

  Arbiter arbiter(1000);
  EXPECT_EQ(arbiter.current(), BusinessState::idle(1000));

  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    switch (s.op) {
      case Step::Op::Apply: {
        const auto result =
            arbiter.apply(HookEvent{s.source, s.state, s.session, s.now}, s.hold_ms, s.now);
        EXPECT_EQ(result.changed, s.changed);
        EXPECT_EQ(result.current, s.after);
        break;
      }
      case Step::Op::Tick: {
        const auto result = arbiter.tick(s.now);
        EXPECT_EQ(result.has_value(), s.changed);
        if (result) {
          EXPECT_EQ(*result, s.after);
        }
        break;
      }
      case Step::Op::Reset:
        EXPECT_EQ(arbiter.reset(s.now), s.after);
        break;
    }
    EXPECT_EQ(arbiter.current(), s.after);
  }
}

TEST(ArbiterTest, JsonFormHasEveryKeyInFixedOrder) {
  struct Case {
    const char* name;
    BusinessState state;
    const char* json;
  };
  const Case cases[] = {
      {"idle", BusinessState::idle(1000),
       R"({"state":"IDLE","source":null,"session":null,"since_ms":1000,"hold_until_ms":null})"},
      {"working", held("WORKING", "codex", std::nullopt, 2000, std::nullopt),
       R"({"state":"WORKING","source":"codex","session":null,"since_ms":2000,"hold_until_ms":null})"},
      {"held with session", held("SUCCESS", "codex", std::string("abc"), 5000, kMax),
       R"({"state":"SUCCESS","source":"codex","session":"abc","since_ms":5000,"hold_until_ms":18446744073709551615})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_string(c.state), c.json);
  }
}

}  // namespace
}  // namespace halvex_core::arbiter
