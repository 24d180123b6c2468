#include "async/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvex_core::async {
namespace {

struct Account {
  int balance = 0;
  int entries = 0;
};

TEST(GuardedTest, SectionsReturnTheirResults) {
  Guarded<std::string> name(std::string("default"));
  EXPECT_EQ(name.read([](const std::string& v) { return v.size(); }), 7u);
  ASSERT_TRUE(name.write([](std::string& v) { v += "-2"; }));
  EXPECT_EQ(name.get(), "default-2");
  ASSERT_TRUE(name.set("neon"));
  EXPECT_EQ(name.get(), "neon");
  EXPECT_FALSE(name.is_poisoned());
}

// An exception escaping a section may leave the value half updated: every later section, read
// or write, is refused and does not run.
TEST(GuardedTest, ExceptionEscapingASectionPoisonsTheValue) {
  struct Case {
    const char* name;
    void (*poison)(Guarded<Account>&);
  };
  const Case cases[] = {
      {"throw inside a write section after a partial update",
       [](Guarded<Account>& g) {
         ignore_result(g.write([](Account& a) {
           a.balance += 10;
           throw std::runtime_error("half way");
         }),
                       "the section throws");
       }},
      {"throw inside a read section",
       [](Guarded<Account>& g) {
         ignore_result(g.read([](const Account&) -> int { throw std::runtime_error("reader"); }),
                       "the section throws");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Guarded<Account> account;
    EXPECT_THROW(c.poison(account), std::runtime_error);
    EXPECT_TRUE(account.is_poisoned());

    bool ran = false;
    const auto read = account.read([&](const Account& a) {
      ran = true;
      return a.balance;
    });
    EXPECT_EQ(read, std::unexpected(LockPoisoned{}));
    const auto write = account.write([&](Account&) { ran = true; });
    EXPECT_EQ(write, std::unexpected(LockPoisoned{}));
    EXPECT_FALSE(account.get().has_value());
    EXPECT_FALSE(account.set(Account{}).has_value());
    EXPECT_FALSE(ran);
  }
}

// Writers are exclusive and readers never see a half-done update, on many threads at once.
TEST(GuardedTest, ConcurrentSectionsSeeWholeUpdates) {
  Guarded<Account> account;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(account.write([](Account& a) {
          a.balance += 5;
          a.entries += 1;
        }));
        const auto consistent =
            account.read([](const Account& a) { return a.balance == 5 * a.entries; });
        if (!consistent.value_or(false)) {
          torn.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(account.read([](const Account& a) { return a.entries; }), kThreads * kRounds);
}

}  // namespace
}  // namespace halvex_core::async
