#include "commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/app_handle.hpp"
#include "async/oneshot.hpp"
#include "support/recording_responder.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::commands {
namespace {

using test_support::Answer;
using test_support::AnswerBox;
using test_support::TestApp;

class Dispatch : public ::testing::Test {
 protected:
  // Dispatches one call and returns where its answer lands, and whether a row took it.
  std::pair<AnswerBox, bool> call(std::string_view name, std::string_view args = "{}") {
    AnswerBox box;
    const bool handled = dispatch_command(m_bodies, m_app.handle, name, args, box.reply());
    return {box, handled};
  }

  TestApp m_app;
  CommandBodies m_bodies;
};

TEST_F(Dispatch, UnknownAndUnpluggedNamesAreNotFound) {
  m_bodies.plug_sync("get_config", [](AppHandle&, const CommandArgs&) -> CommandResult {
    return nlohmann::ordered_json("config");
  });
  for (const char* name : {"Get_config", "get_config ", "no_such_command", "", "get_theme"}) {
    SCOPED_TRACE(name);
    auto [box, handled] = call(name);
    EXPECT_FALSE(handled);
    const std::vector<Answer> expected{{false, "\"Command " + std::string(name) + " not found\""}};
    EXPECT_EQ(box.answers(), expected);
  }
}

TEST_F(Dispatch, SyncBodiesAnswerBeforeTheDispatchReturns) {
  std::thread::id ran_on;
  m_bodies.plug_sync("get_theme", [&](AppHandle& app, const CommandArgs& args) -> CommandResult {
    ran_on = std::this_thread::get_id();
    EXPECT_EQ(&app, m_app.handle.get());
    if (args.text("name") == "ocean") return nlohmann::ordered_json("{\"theme\":1}");
    if (args.text("name") == "boom") throw std::runtime_error("body failed");
    // A record read into a sorted tree (the release record) keeps its sorted order.
    if (args.text("name") == "sorted") {
      return nlohmann::ordered_json(
          nlohmann::json::parse(R"({"tag_name":"v1","assets":[],"a":0})"));
    }
    return std::unexpected(AppError{kNotFound, "主题不存在: " + args.text("name"), std::nullopt});
  });
  struct Case {
    const char* name;
    std::string args;
    Answer answer;
  };
  const Case cases[] = {
      {"result", R"({"name":"ocean"})", {true, R"("{\"theme\":1}")"}},
      {"sorted record", R"({"name":"sorted"})", {true, R"({"a":0,"assets":[],"tag_name":"v1"})"}},
      {"AppError", R"({"name":"x"})", {false, R"({"code":"NOT_FOUND","message":"主题不存在: x"})"}},
      {"exception",
       R"({"name":"boom"})",
       {false, R"({"code":"INTERNAL","message":"body failed"})"}},
      {"argument refusal",
       "{}",
       {false,
        "\"invalid args `name` for command `get_theme`: command get_theme missing required key "
        "name\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [box, handled] = call("get_theme", c.args);
    EXPECT_TRUE(handled);
    EXPECT_EQ(box.answers(), std::vector<Answer>{c.answer});
  }
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(Dispatch, AsyncBodiesRunAsTasksAndAnswerOnce) {
  std::atomic<int> runs{0};
  m_bodies.plug_async(
      "connect_device",
      [&](std::shared_ptr<AppHandle> app, CommandArgs args) -> asio::awaitable<CommandResult> {
        ++runs;
        EXPECT_EQ(app, m_app.handle);
        EXPECT_NE(std::this_thread::get_id(), std::thread::id());
        co_return nlohmann::ordered_json{{"address", args.text("address")}};
      });
  auto [box, handled] = call("connect_device", R"({"address":"AA:BB"})");
  EXPECT_TRUE(handled);
  EXPECT_EQ(box.wait(), (Answer{true, R"({"address":"AA:BB"})"}));

  // A refused call never reaches the body.
  auto [refused, handled_refused] = call("connect_device", R"({"address":7})");
  EXPECT_TRUE(handled_refused);
  EXPECT_EQ(refused.wait(),
            (Answer{false,
                    "\"invalid args `address` for command `connect_device`: invalid type: integer "
                    "`7`, expected a string\""}));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(box.answers().size(), 1u);
  EXPECT_EQ(refused.answers().size(), 1u);
}

TEST_F(Dispatch, SyncAndAsyncRejectionsAreTheSameBytes) {
  const AppError error{kThemeInvalid, "主题校验失败: \"x\"", nlohmann::ordered_json::parse("[1]")};
  m_bodies.plug_sync("delete_theme", [&](AppHandle&, const CommandArgs&) -> CommandResult {
    return std::unexpected(error);
  });
  m_bodies.plug_async(
      "export_theme",
      [&](std::shared_ptr<AppHandle>, CommandArgs) -> asio::awaitable<CommandResult> {
        co_return std::unexpected(error);
      });
  m_bodies.plug_sync("get_themes", [](AppHandle&, const CommandArgs&) -> CommandResult {
    throw std::logic_error("same failure");
  });
  m_bodies.plug_async(
      "scan_devices",
      [](std::shared_ptr<AppHandle>, CommandArgs) -> asio::awaitable<CommandResult> {
        throw std::logic_error("same failure");
        co_return nlohmann::ordered_json();
      });
  auto [sync_box, sync_handled] = call("delete_theme", R"({"name":"a"})");
  auto [async_box, async_handled] = call("export_theme", R"({"name":"a"})");
  EXPECT_EQ(sync_box.wait(), async_box.wait());
  EXPECT_EQ(sync_box.wait().json, error.to_json());
  auto [sync_throw, h1] = call("get_themes");
  auto [async_throw, h2] = call("scan_devices");
  EXPECT_EQ(sync_throw.wait(), async_throw.wait());
  EXPECT_EQ(sync_throw.wait().json, R"({"code":"INTERNAL","message":"same failure"})");
}

TEST_F(Dispatch, AsyncCallsRunAtTheSameTime) {
  // Each call waits for the other: if calls ran one after another, neither would end.
  auto [sender, receiver] = halvex_core::async::Oneshot<int>::create();
  auto shared_sender = std::make_shared<decltype(sender)>(std::move(sender));
  auto shared_receiver = std::make_shared<decltype(receiver)>(std::move(receiver));
  std::atomic<int> arrived{0};
  m_bodies.plug_async(
      "get_toolchain_status",
      [&](std::shared_ptr<AppHandle>, CommandArgs) -> asio::awaitable<CommandResult> {
        if (arrived.fetch_add(1) == 0) {
          auto got = co_await shared_receiver->receive();
          co_return nlohmann::ordered_json(got.value_or(-1));
        }
        (void)shared_sender->send(2);
        co_return nlohmann::ordered_json(1);
      });
  auto [first, h1] = call("get_toolchain_status");
  auto [second, h2] = call("get_toolchain_status");
  std::vector<std::string> results{first.wait().json, second.wait().json};
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{"1", "2"}));
}

TEST_F(Dispatch, AResultThatCannotBeWrittenRejectsWithTheWritersText) {
  m_bodies.plug_sync("get_config", [](AppHandle&, const CommandArgs&) -> CommandResult {
    return nlohmann::ordered_json{{"name", "\xff"}};
  });
  auto [box, handled] = call("get_config");
  const Answer answer = box.wait();
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.json.starts_with("\"[json.exception.type_error.316]")) << answer.json;
}

TEST(Reply, AnswersExactlyOnce) {
  AnswerBox twice;
  {
    Reply reply = twice.reply();
    reply.resolve(1);
    reply.reject(internal("late"));
    reply.reject_text("later");
    EXPECT_TRUE(reply.answered());
  }
  EXPECT_EQ(twice.answers(), (std::vector<Answer>{{true, "1"}}));

  AnswerBox dropped;
  { Reply reply = dropped.reply(); }
  EXPECT_EQ(dropped.answers(),
            (std::vector<Answer>{{false, R"({"code":"INTERNAL","message":"命令未完成"})"}}));

  AnswerBox moved;
  {
    Reply reply = moved.reply();
    Reply taken = std::move(reply);
    taken.reject_text("plain \xff text");
  }
  EXPECT_EQ(moved.answers(), (std::vector<Answer>{{false, "\"plain \xEF\xBF\xBD text\""}}));
}

TEST(CommandBodies, PlugsOnlyIntoRowsThatRunThatWay) {
  CommandBodies bodies;
  const SyncBody sync = [](AppHandle&, const CommandArgs&) -> CommandResult {
    return CommandResult();
  };
  const AsyncBody async = [](std::shared_ptr<AppHandle>,
                             CommandArgs) -> asio::awaitable<CommandResult> {
    co_return CommandResult();
  };
  EXPECT_THROW(bodies.plug_sync("update_config", sync), std::logic_error);
  EXPECT_THROW(bodies.plug_async("get_config", async), std::logic_error);
  EXPECT_THROW(bodies.plug_sync("get_config ", sync), std::logic_error);
  EXPECT_THROW(bodies.plug_sync("get_config", SyncBody()), std::logic_error);
  bodies.plug_sync("get_config", sync);
  EXPECT_THROW(bodies.plug_sync("get_config", sync), std::logic_error);
  EXPECT_NE(bodies.sync_body("get_config"), nullptr);
  EXPECT_EQ(bodies.async_body("get_config"), nullptr);
}

}  // namespace
}  // namespace halvex_lib::commands
