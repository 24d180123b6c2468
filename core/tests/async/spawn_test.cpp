#include "async/spawn.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace halvex_core::async {
namespace {

using logging::Level;

// Ends the way a test case asks, after one suspension so that it ends outside `spawn_logged`.
asio::awaitable<void> task_that(int ending, bool& ran_to_the_end) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  if (ending == 1) throw std::runtime_error("accept: bad file descriptor");
  if (ending == 2) throw 42;
  ran_to_the_end = true;
}

TEST(SpawnLoggedTest, LogsWhatEscapesATaskUnderTheCallersTarget) {
  struct Case {
    const char* name;
    int ending;
    std::vector<std::string> expected_errors;
  };
  const Case cases[] = {
      {"ends normally", 0, {}},
      {"throws a standard exception", 1, {"hook server 异常退出: accept: bad file descriptor"}},
      {"throws something else", 2, {"hook server 异常退出"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    asio::io_context io;
    bool ran_to_the_end = false;
    spawn_logged(io.get_executor(), task_that(c.ending, ran_to_the_end),
                 logging::Logger{"halvex_core::hook_server"}, "hook server");
    io.run();

    EXPECT_EQ(ran_to_the_end, c.ending == 0);
    EXPECT_EQ(capture.messages(Level::Error), c.expected_errors);
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.target, "halvex_core::hook_server");
    }
  }
}

}  // namespace
}  // namespace halvex_core::async
