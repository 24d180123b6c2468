// Which ways of writing an await keep every temporary alive exactly as long as the language says,
// on the compilers that build the core. Each form runs on a single-threaded loop with values that
// book their own lifetimes, so a value destroyed twice or used after its end is counted without
// touching freed memory; the address sanitizer build also shows one such fault as a double free.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "async/awaitable.hpp"

namespace halvex_core::async {
namespace {

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
constexpr bool kGcc12 = true;
#else
constexpr bool kGcc12 = false;
#endif

// What happened to the tracked values of one form.
struct Ledger {
  std::set<const void*> alive;
  int constructed = 0;
  int destroyed = 0;
  int faults = 0;  // destroyed although not alive, or read after its end
};
Ledger g_ledger;

// Not a constant: a constant condition lets the compiler drop the choice before it could go wrong.
bool g_pick_first = false;

// A value that books its construction and destruction by address. It reads itself only while
// booked alive, so a miscompiled lifetime shows as a fault instead of undefined behaviour.
class Tracked {
 public:
  explicit Tracked(int value) : m_value(value) { born(); }
  Tracked(const Tracked& other) : m_value(other.value()) { born(); }
  Tracked(Tracked&& other) noexcept : m_value(other.value()) { born(); }
  Tracked& operator=(Tracked&& other) noexcept {
    if (is_alive()) m_value = other.value();
    return *this;
  }
  ~Tracked() {
    if (g_ledger.alive.erase(this) == 0) {
      ++g_ledger.faults;
      return;
    }
    ++g_ledger.destroyed;
  }

  // -1 when this object has already ended.
  int value() const {
    if (!is_alive()) {
      ++g_ledger.faults;
      return -1;
    }
    return m_value;
  }

 private:
  void born() {
    g_ledger.alive.insert(this);
    ++g_ledger.constructed;
  }
  bool is_alive() const { return g_ledger.alive.contains(this); }

  int m_value;
};

// An aggregate: built by brace initialisation.
struct Pair {
  Tracked first;
  int second;
};

// Not an aggregate: built by a constructor.
class Holder {
 public:
  explicit Holder(int value) : m_tracked(value) {}
  asio::awaitable<int> get() const {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return m_tracked.value();
  }

 private:
  Tracked m_tracked;
};

// An aggregate with a member coroutine.
struct Box {
  Tracked tracked;
  asio::awaitable<int> get() const {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    co_return tracked.value();
  }
};

// Each operation suspends once before it reads its argument, as real I/O does.
asio::awaitable<void> yield() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<int> by_value(Tracked t) {
  co_await yield();
  co_return t.value();
}

asio::awaitable<int> by_reference(const Tracked& t) {
  co_await yield();
  co_return t.value();
}

asio::awaitable<int> by_pair(Pair p) {
  co_await yield();
  co_return p.first.value() + p.second;
}

template <typename F>
asio::awaitable<int> call(F f) {
  co_await yield();
  co_return f();
}

asio::awaitable<Tracked> make(int value) {
  co_await yield();
  co_return Tracked(value);
}

asio::awaitable<int> number(int value) {
  co_await yield();
  co_return value;
}

using Form = asio::awaitable<int> (*)();

struct Outcome {
  int result = 0;
  Ledger ledger;
};

Outcome run(Form form) {
  g_ledger = Ledger{};
  asio::io_context io;
  std::optional<int> result;
  std::exception_ptr failure;
  asio::co_spawn(io, form(), [&](std::exception_ptr e, int r) {
    failure = e;
    result = r;
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return Outcome{result.value_or(-100), g_ledger};
}

struct Case {
  const char* name;
  Form form;
  int expected;
};

// Awaiting an operation in the statement that makes it, with every aggregate and lambda named
// first and a choice between awaits made by if/else.
TEST(CoAwaitFormsTest, AwaitingWhereTheOperationIsMadeKeepsItsTemporariesAlive) {
  const Case cases[] = {
      {"temporary argument taken by value",
       []() -> asio::awaitable<int> { co_return co_await by_value(Tracked(1)); }, 1},
      {"temporary behind a reference parameter",
       []() -> asio::awaitable<int> {
         const int got = co_await by_reference(Tracked(2));
         co_return got;
       },
       2},
      {"temporary whose member coroutine is awaited",
       []() -> asio::awaitable<int> { co_return co_await Holder(3).get(); }, 3},
      {"awaited result read in the same statement",
       []() -> asio::awaitable<int> { co_return (co_await make(4)).value(); }, 4},
      {"aggregate named before the await",
       []() -> asio::awaitable<int> {
         Pair pair{Tracked(5), 10};
         co_return co_await by_pair(std::move(pair));
       },
       15},
      {"lambda named before the await",
       []() -> asio::awaitable<int> {
         auto read = [tracked = Tracked(6)] { return tracked.value(); };
         co_return co_await call(std::move(read));
       },
       6},
      {"choice between awaits made by if/else",
       []() -> asio::awaitable<int> {
         std::optional<Tracked> chosen;
         if (g_pick_first) {
           chosen = co_await make(7);
         } else {
           chosen = co_await make(8);
         }
         co_return chosen->value();
       },
       8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.form);
    EXPECT_EQ(outcome.result, c.expected);
    EXPECT_EQ(outcome.ledger.faults, 0);
    EXPECT_EQ(outcome.ledger.constructed, outcome.ledger.destroyed);
    EXPECT_TRUE(outcome.ledger.alive.empty());
  }
}

// An operation does not start before it is awaited, so one stored in a variable has lost the
// temporaries of the statement that made it: on every compiler, by the language's own rules.
TEST(CoAwaitFormsTest, StoringAnOperationBeforeAwaitingItEndsItsTemporaries) {
  const Case cases[] = {
      {"temporary behind a reference parameter",
       []() -> asio::awaitable<int> {
         auto reading = by_reference(Tracked(1));
         co_return co_await std::move(reading);
       },
       1},
      {"temporary whose member coroutine is awaited",
       []() -> asio::awaitable<int> {
         auto getting = Holder(2).get();
         co_return co_await std::move(getting);
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.form);
    EXPECT_EQ(outcome.result, -1) << "the operation read its argument after the argument's end";
    EXPECT_GT(outcome.ledger.faults, 0);
  }
}

// The three forms that g++ 12 miscompiles in a statement that awaits; other compilers keep them
// right. Should this start failing on g++ 12, the compiler has been fixed and these forms are
// safe to write.
TEST(CoAwaitFormsTest, Gcc12MiscompilesBracedTemporariesAndChoicesInAnAwaitingStatement) {
  const Case cases[] = {
      {"aggregate built by braces as an argument",
       []() -> asio::awaitable<int> {
         co_return co_await by_pair(Pair{Tracked(1), 10});
       },
       11},
      {"lambda with a capture as an argument",
       []() -> asio::awaitable<int> {
         co_return co_await call([tracked = Tracked(2)] { return tracked.value(); });
       },
       2},
      {"aggregate built by braces whose member coroutine is awaited",
       []() -> asio::awaitable<int> { co_return co_await Box{Tracked(3)}.get(); }, 3},
      {"?: choosing between awaits",
       []() -> asio::awaitable<int> {
         Tracked chosen = g_pick_first ? co_await make(4) : co_await make(5);
         co_return chosen.value();
       },
       5},
      {"await inside an aggregate's braces",
       []() -> asio::awaitable<int> {
         Pair pair{Tracked(6), co_await number(10)};
         co_return pair.first.value() + pair.second;
       },
       16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.form);
    if (kGcc12) {
      EXPECT_GT(outcome.ledger.faults, 0) << "g++ 12 now compiles this form right";
    } else {
      EXPECT_EQ(outcome.result, c.expected);
      EXPECT_EQ(outcome.ledger.faults, 0);
      EXPECT_EQ(outcome.ledger.constructed, outcome.ledger.destroyed);
    }
  }
  // Not even compiled by g++ 12 ("array used as initializer"):
  //   std::vector<int> both{co_await number(1), co_await number(2)};
}

#if defined(__SANITIZE_ADDRESS__) && defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
// The same fault with a value that owns memory: the sanitizer stops the double free.
TEST(CoAwaitFormsDeathTest, Gcc12DestroysABracedTemporaryTwiceUnderTheAddressSanitizer) {
  struct Named {
    std::string text;
  };
  auto length = [](Named named) -> asio::awaitable<std::size_t> {
    co_await yield();
    co_return named.text.size();
  };
  auto form = [&length]() -> asio::awaitable<void> {
    (void)co_await length(Named{std::string(64, 'x')});
  };
  EXPECT_DEATH(
      {
        asio::io_context io;
        asio::co_spawn(io, form(), [](std::exception_ptr) {});
        io.run();
      },
      "AddressSanitizer: attempting double-free");
}
#endif

}  // namespace
}  // namespace halvex_core::async
