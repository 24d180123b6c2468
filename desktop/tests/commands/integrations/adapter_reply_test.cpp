#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/runtime.hpp"
#include "commands/integration_commands.hpp"
#include "support/adapter_fixtures.hpp"

namespace halvex_lib::commands {
namespace {

namespace fs = std::filesystem;
using toolchain::Captured;
using namespace toolchain::test_support;

struct Outcome {
  std::string code;     // empty: success
  std::string message;  // the error's message, or the value's JSON text
};

Outcome outcome_of(const CommandResult& result) {
  if (result) return {"", result->dump()};
  EXPECT_FALSE(result.error().details.has_value());
  return {std::string(result.error().code), result.error().message};
}

TEST(IntegrationTool, OnlyTheFiveIdsByteForByte) {
  const std::pair<std::string, bool> cases[] = {
      {"claude-code", true}, {"codex", true},        {"qoder", true},
      {"trae", true},        {"workbuddy", true},    {"Claude-code", false},
      {" codex", false},     {"codex ", false},      {std::string("codex\0", 6), false},
      {"", false},           {"claude_code", false},
  };
  for (const auto& [tool, valid] : cases) {
    SCOPED_TRACE(nlohmann::json(tool).dump());
    EXPECT_EQ(valid_integration_tool(tool), valid);
  }
}

TEST(CapturedToValue, EachReplyByTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    std::string out;
    std::optional<std::int32_t> exit_code;
    bool timed_out;
    Outcome expected;
  };
  std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string cut = R"({"ok":true,"data":")" + std::string(65536 - 20, 'x');
  const std::string bad_utf8 = "{\"ok\":true,\"data\":\"\xff\xfe\"}";
  const Case cases[] = {
      {"data passed on in its own key order",
       R"({"ok":true,"data":{"z":1,"a":[true]}})",
       0,
       false,
       {"", R"({"z":1,"a":[true]})"}},
      {"white space around the document", "\n  {\"ok\":true,\"data\":7}  \n", 0, false, {"", "7"}},
      {"no data gives null", R"({"ok":true})", 0, false, {"", "null"}},
      {"time-out wins over a valid reply",
       R"({"ok":true,"data":1})",
       0,
       true,
       {"EXECUTABLE_TIMEOUT", "Adapter 命令执行超时"}},
      {"log line first", "starting\n{\"ok\":true}", 0, false, {"ADAPTER_INVALID_OUTPUT", ""}},
      {"empty", "", 0, false, {"ADAPTER_INVALID_OUTPUT", ""}},
      {"cut at the cap", cut, 0, false, {"ADAPTER_INVALID_OUTPUT", ""}},
      {"invalid UTF-8", bad_utf8, 0, false, {"ADAPTER_INVALID_OUTPUT", ""}},
      {"nested 10,000 deep", deep, 0, false, {"ADAPTER_INVALID_OUTPUT", ""}},
      {"ok as text",
       R"({"ok":"true","data":{}})",
       0,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"ok with exit 1",
       R"({"ok":true,"data":{}})",
       1,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"ended by a signal",
       R"({"ok":true})",
       -1,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"end not seen",
       R"({"ok":true})",
       std::nullopt,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"the reply's message",
       R"({"ok":false,"error":{"message":"配置被占用"}})",
       1,
       false,
       {"ADAPTER_COMMAND_FAILED", "配置被占用"}},
      {"message even with exit 0",
       R"({"ok":false,"error":{"message":"no"}})",
       0,
       false,
       {"ADAPTER_COMMAND_FAILED", "no"}},
      {"non-string message",
       R"({"ok":false,"error":{"message":42}})",
       1,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      // The page could not show an empty message: it counts as none.
      {"empty message",
       R"({"ok":false,"error":{"message":""}})",
       1,
       false,
       {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"not an object", R"([true])", 0, false, {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured run;
    run.stdout_bytes = c.out;
    run.stderr_bytes = R"({"ok":true,"data":"stderr is never read"})";
    run.exit_code = c.exit_code;
    run.timed_out = c.timed_out;
    const Outcome got = outcome_of(captured_to_value(run));
    EXPECT_EQ(got.code, c.expected.code);
    if (c.expected.code == "ADAPTER_INVALID_OUTPUT") {
      EXPECT_TRUE(got.message.starts_with("Adapter 返回无效数据: ")) << got.message;
      EXPECT_GT(got.message.size(), std::string_view("Adapter 返回无效数据: ").size());
    } else {
      EXPECT_EQ(got.message, c.expected.message);
    }
  }
}

// The fake adapter run for real under the machine's Node.js.
class AdapterRuns : public ::testing::Test {
 protected:
  toolchain::SharedResolvedToolchain chain(fs::path script) const {
    auto resolved = std::make_shared<toolchain::ResolvedToolchain>();
    resolved->node.path = real_node();
    toolchain::ValidatedAdapter adapter;
    adapter.script = std::move(script);
    adapter.launcher = sandbox.root() / "bin/halvex-adapter";  // never run
    resolved->adapter = adapter;
    return resolved;
  }

  CommandResult run(std::vector<std::string> args, toolchain::HostEnv host,
                    toolchain::SharedResolvedToolchain with, toolchain::AdapterLimits limits = {}) {
    auto task = adapter_command_with_chain(std::move(args), std::move(with),
                                           runtime.blocking_executor(), std::move(host), limits);
    auto done = asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
    return done.get();
  }

  toolchain::HostEnv host_with_mode(const std::string& mode) const {
    toolchain::HostEnv host = sandbox.host();
    if (!mode.empty()) host.set("HALVEX_FAKE_MODE", mode);
    return host;
  }

  NpmSandbox sandbox;
  Runtime runtime{RuntimeOptions{2, 4}};
  fs::path script = support_file("fake_adapter/dist/cli.js");
};

TEST_F(AdapterRuns, RepliesOfTheRealProcessBecomeResultsOrErrors) {
  struct Case {
    const char* mode;
    Outcome expected;
  };
  const Case cases[] = {
      {"",
       {"", R"({"tool":"codex","connected":false,"path":"/fake/codex/settings.json",)"
            R"("managedCount":1})"}},
      {"padded", {"", R"({"z":1,"a":2})"}},
      {"no-data", {"", "null"}},
      {"log-first", {"ADAPTER_INVALID_OUTPUT", ""}},
      {"empty", {"ADAPTER_INVALID_OUTPUT", ""}},
      {"big", {"ADAPTER_INVALID_OUTPUT", ""}},
      {"invalid-utf8", {"ADAPTER_INVALID_OUTPUT", ""}},
      {"deep", {"ADAPTER_INVALID_OUTPUT", ""}},
      {"ok-text", {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"exit1-ok", {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
      {"failed", {"ADAPTER_COMMAND_FAILED", "hook file is locked"}},
      {"failed-number-message", {"ADAPTER_COMMAND_FAILED", "Adapter 命令执行失败"}},
  };
  // The tool's connected flag stays off: no state folder for these runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    toolchain::HostEnv host = host_with_mode(c.mode);
    host.remove("HALVEX_FAKE_STATE");
    const Outcome got = outcome_of(run({"detect", "codex"}, host, chain(script)));
    EXPECT_EQ(got.code, c.expected.code);
    if (c.expected.code != "ADAPTER_INVALID_OUTPUT") {
      EXPECT_EQ(got.message, c.expected.message);
    }
  }
}

TEST_F(AdapterRuns, ScriptRunsUnderNodeWithJsonLastNoInputAndACleanEnvironment) {
  ASSERT_TRUE(run({"install", "trae"}, host_with_mode(""), chain(script)).has_value());
  const auto calls = read_json_lines(sandbox.state() / "calls.jsonl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], nlohmann::json::parse(R"(["install","trae","--json"])"));
  EXPECT_EQ(calls[0]["script"], script.native());
  EXPECT_EQ(calls[0]["stdinNull"], true);
  EXPECT_EQ(calls[0]["nodeOptions"], nullptr);
  EXPECT_EQ(calls[0]["npmConfig"], nlohmann::json::array());
}

TEST_F(AdapterRuns, MissingAdapterAndUnstartableNodeAreTheirOwnErrors) {
  auto no_adapter = chain(script);
  std::const_pointer_cast<toolchain::ResolvedToolchain>(no_adapter)->adapter.reset();
  EXPECT_EQ(outcome_of(run({"doctor"}, host_with_mode(""), no_adapter)).code, "ADAPTER_NOT_FOUND");

  auto no_node = chain(script);
  std::const_pointer_cast<toolchain::ResolvedToolchain>(no_node)->node.path =
      sandbox.root() / "missing/node";
  const Outcome got = outcome_of(run({"doctor"}, host_with_mode(""), no_node));
  EXPECT_EQ(got.code, "ADAPTER_COMMAND_FAILED");
  EXPECT_EQ(got.message, "无法启动 Adapter: No such file or directory");
}

bool process_gone(const std::string& pid) {
  // A killed process that no one reaped yet is a zombie: gone for this purpose.
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(AdapterRuns, HangIsATimeOutEvenAfterAValidReplyAndItsProcessGroupIsGone) {
  toolchain::AdapterLimits limits;
  limits.timings.kill_grace = std::chrono::milliseconds(2000);
  limits.timings.reader_wait = std::chrono::milliseconds(500);
  // "hang" must live long enough to start its helper: node's start-up alone can take seconds on a
  // loaded machine, so that run gets the longer limit.
  for (const auto& [mode, limit] : {std::pair{"hang", 6000}, std::pair{"reply-then-hang", 1500}}) {
    SCOPED_TRACE(mode);
    limits.adapter_command = std::chrono::milliseconds(limit);
    const Outcome got =
        outcome_of(run({"detect", "qoder"}, host_with_mode(mode), chain(script), limits));
    EXPECT_EQ(got.code, "EXECUTABLE_TIMEOUT");
    EXPECT_EQ(got.message, "Adapter 命令执行超时");
  }
  const auto helper = toolchain::test_support::read_file(sandbox.state() / "helper.pid");
  ASSERT_TRUE(helper.has_value());
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = process_gone(*helper);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the adapter's helper process " << *helper << " outlived the time-out";
}

}  // namespace
}  // namespace halvex_lib::commands
