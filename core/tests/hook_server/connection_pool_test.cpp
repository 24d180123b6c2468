// The pool that the connections of one server share: who makes room at the cap, and the one budget
// for request bodies.

#include "hook_server/connection_pool.hpp"

#include <gtest/gtest.h>

namespace halvex_core::hook_server {
namespace {

class FakeMember final : public PoolMember {
 public:
  explicit FakeMember(bool waiting_for_head = true) { closable = waiting_for_head; }
  int times_asked = 0;

 private:
  void evict() override { ++times_asked; }
};

HookServerOptions pool_limits(std::size_t max_connections, std::size_t body_budget) {
  HookServerOptions options;
  options.max_connections = max_connections;
  options.body_budget = body_budget;
  return options;
}

TEST(ConnectionPool, AtTheCapTheOldestConnectionWaitingForAHeadMakesRoom) {
  ConnectionPool pool(pool_limits(3, 0));
  FakeMember busy(false);
  FakeMember oldest_waiting;
  FakeMember next_waiting;
  for (PoolMember* member :
       {static_cast<PoolMember*>(&busy), static_cast<PoolMember*>(&oldest_waiting),
        static_cast<PoolMember*>(&next_waiting)}) {
    pool.join(*member);
  }
  EXPECT_TRUE(pool.make_room());
  EXPECT_EQ(busy.times_asked, 0);
  EXPECT_EQ(oldest_waiting.times_asked, 1);
  EXPECT_EQ(next_waiting.times_asked, 0);

  // The newcomer joins; the one asked to close no longer counts, so the next newcomer asks the
  // next connection waiting for a head, never the same one twice.
  FakeMember newcomer;
  pool.join(newcomer);
  EXPECT_TRUE(pool.make_room());
  EXPECT_EQ(oldest_waiting.times_asked, 1);
  EXPECT_EQ(next_waiting.times_asked, 1);

  // That one had completed a head meanwhile and stays; the first one leaves, and a late answer
  // from it changes nothing.
  next_waiting.closable = false;
  pool.eviction_declined(next_waiting);
  pool.leave(oldest_waiting);
  pool.eviction_declined(oldest_waiting);
  EXPECT_EQ(pool.counters().live_connections, 3U);

  // Three live connections, the newcomer the only one waiting: it makes room.
  EXPECT_TRUE(pool.make_room());
  EXPECT_EQ(newcomer.times_asked, 1);
  pool.leave(newcomer);
  // Below the cap nobody is asked.
  EXPECT_TRUE(pool.make_room());
  EXPECT_EQ(busy.times_asked, 0);

  // At the cap with every connection busy, there is no room.
  FakeMember also_busy(false);
  pool.join(also_busy);
  EXPECT_FALSE(pool.make_room());
  EXPECT_EQ(busy.times_asked + next_waiting.times_asked + also_busy.times_asked, 1);

  pool.leave(busy);
  pool.leave(next_waiting);
  pool.leave(also_busy);
  EXPECT_EQ(pool.counters().live_connections, 0U);
}

TEST(ConnectionPool, BodiesShareOneBudgetAndTheCountersFollowWhatIsHeld) {
  ConnectionPool pool(pool_limits(8, 100));
  EXPECT_TRUE(pool.reserve_body(60));
  EXPECT_FALSE(pool.reserve_body(41));
  EXPECT_TRUE(pool.reserve_body(40));  // exactly the budget
  EXPECT_FALSE(pool.reserve_body(1));
  pool.add_buffered(10);
  EXPECT_EQ(pool.counters().buffered_bytes, 110U);

  pool.release_body(60);
  pool.remove_buffered(10);
  EXPECT_TRUE(pool.reserve_body(60));
  const HookServerCounters counters = pool.counters();
  EXPECT_EQ(counters.buffered_bytes, 100U);
  EXPECT_EQ(counters.peak_buffered_bytes, 110U);
}

TEST(ConnectionPool, TokenLessBodiesTakeOnlyTheirPartOfTheBudget) {
  HookServerOptions options = pool_limits(8, 100);
  options.token_less_body_budget = 25;
  ConnectionPool pool(options);
  EXPECT_TRUE(pool.reserve_body(20, BodyShare::TokenLess));
  EXPECT_FALSE(pool.reserve_body(6, BodyShare::TokenLess));
  EXPECT_TRUE(pool.reserve_body(5, BodyShare::TokenLess));  // exactly the token-less part
  EXPECT_FALSE(pool.reserve_body(1, BodyShare::TokenLess));
  // Bodies that pass the token step have the rest, and only they can use it up.
  EXPECT_TRUE(pool.reserve_body(75));
  EXPECT_FALSE(pool.reserve_body(1));

  // What a token-less body gives back is free for either kind again, the token-less part included.
  pool.release_body(20, BodyShare::TokenLess);
  EXPECT_TRUE(pool.reserve_body(10));
  EXPECT_TRUE(pool.reserve_body(10, BodyShare::TokenLess));
  EXPECT_FALSE(pool.reserve_body(1, BodyShare::TokenLess));
  pool.release_body(10);
  EXPECT_FALSE(pool.reserve_body(11, BodyShare::TokenLess));
  EXPECT_TRUE(pool.reserve_body(10, BodyShare::TokenLess));
  EXPECT_EQ(pool.counters().buffered_bytes, 100U);

  // A token-less part larger than the budget is the budget.
  options.token_less_body_budget = 1'000;
  ConnectionPool small(options);
  EXPECT_TRUE(small.reserve_body(100, BodyShare::TokenLess));
  EXPECT_FALSE(small.reserve_body(1));
}

}  // namespace
}  // namespace halvex_core::hook_server
