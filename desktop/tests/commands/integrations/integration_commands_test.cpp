/*
 * Drives the integration and update commands against a scripted npm, so that registry replies,
 * install failures and timing can be set per test. A test edits the JSON scenario, start() writes
 * it to disk and builds the app on it, and call() sends commands by name. The npm log then shows
 * which view and install runs the commands caused. Scenario changes belong before start(), since
 * it is start() that writes the file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/adapter_fixtures.hpp"
#include "support/log_capture.hpp"

namespace halvex_lib::commands {
namespace {

namespace fs = std::filesystem;
using halvex_lib::test_support::Answer;
using nlohmann::json;
using namespace toolchain::test_support;

constexpr const char* kPublished = R"(["0.1.5","0.1.6","0.1.7-beta.0","0.1.8","0.2.0"])";
// What npm is told to install when the version list cannot be read: npm then resolves the range
// itself instead of getting one exact version.
constexpr const char* kRange = "@halvex/adapter@>=0.1.6 <0.2.0";

// The commands over the machine's Node.js, the fake npm launcher (chosen as the npm override)
// and the fake adapter it installs into a temporary prefix.
class FakeNpmCommands : public ::testing::Test {
 protected:
  FakeNpmCommands() {
    scenario["version"] = "10.2.4";
    scenario["prefix"] = box->prefix().native();
    scenario["log"] = npm_log().native();
    scenario["view"]["stdout"] = kPublished;
  }

  fs::path npm_log() const { return box->root() / "npm-calls.jsonl"; }

  void start(const std::string& mode = "", toolchain::AdapterLimits limits = {}) {
    const fs::path scenario_file = box->root() / "scenario.json";
    write_scenario(scenario_file, scenario);
    toolchain::HostEnv host = box->host();
    host.set("HALVEX_FAKE_NPM_SCENARIO", scenario_file.native());
    if (!mode.empty()) host.set("HALVEX_FAKE_MODE", mode);
    app = std::make_unique<AdapterApp>(host, box->root() / "data", limits);
    json patch;
    patch["patch"]["npm"] = support_file("fake_npm").native();
    const Answer set = app->call("set_toolchain_overrides", patch.dump());
    ASSERT_TRUE(set.ok) << set.json;
  }

  Answer call(std::string_view name, const json& args = json::object()) {
    return app->call(name, args.dump());
  }

  // The inner pair makes nlohmann build an object, {"tool":"codex"}; a flat list of strings, as in
  // the install argv below, becomes an array.
  static json tool(std::string_view id) { return json{{"tool", id}}; }

  // The argv of every view and install npm ran.
  std::vector<json> npm_calls() const { return read_json_lines(npm_log()); }
  std::vector<json> installs() const {
    std::vector<json> found;
    for (const auto& call : npm_calls()) {
      if (call[0] == "install") found.push_back(call);
    }
    return found;
  }

  // Compares the whole message and demands that details be absent, so answers with a varying tail
  // or with details are checked by hand in the tests.
  static void expect_error(const Answer& answer, std::string_view code, std::string_view message) {
    ASSERT_FALSE(answer.ok) << answer.json;
    const json error = json::parse(answer.json);
    EXPECT_EQ(error["code"], code);
    EXPECT_EQ(error["message"], message);
    EXPECT_FALSE(error.contains("details"));
  }

  // Held by pointer so that a test can swap in a fresh sandbox. Declared before app, so the app is
  // destroyed first and the sandbox outlives it.
  std::unique_ptr<NpmSandbox> box = std::make_unique<NpmSandbox>();
  json scenario;
  std::unique_ptr<AdapterApp> app;
};

TEST_F(FakeNpmCommands, RefusedArgumentsAndAMissingAdapterRunNoNpm) {
  start();
  // The length 6 keeps the NUL inside the last string; without it the string would end as plain
  // codex, a valid tool.
  const std::string bad_tools[] = {"Claude-code", " codex", std::string("codex\0", 6)};
  for (const auto& bad : bad_tools) {
    for (const char* command :
         {"get_integration_status", "install_integration", "uninstall_integration"}) {
      SCOPED_TRACE(std::string(command) + " " + json(bad).dump());
      expect_error(call(command, tool(bad)), "BAD_REQUEST", "不支持的接入工具");
    }
  }
  const Answer lettered = call("upgrade_adapter", json{{"targetVersion", "v0.1.8"}});
  ASSERT_FALSE(lettered.ok);
  EXPECT_EQ(json::parse(lettered.json)["code"], "ADAPTER_UPDATE_FAILED");
  EXPECT_TRUE(
      json::parse(lettered.json)["message"].get<std::string>().starts_with("目标版本无效: "));
  // Well formed and listed by the registry, but equal to the exclusive upper bound, so the range
  // check refuses it.
  expect_error(call("upgrade_adapter", json{{"targetVersion", "0.2.0"}}), "ADAPTER_UPDATE_FAILED",
               "目标版本 0.2.0 不在兼容范围 >=0.1.6 <0.2.0 内");

  const Answer status = call("get_integration_status", tool("codex"));
  ASSERT_TRUE(status.ok) << status.json;
  const json placeholder = json::parse(status.json);
  EXPECT_EQ(placeholder["connected"], false);
  EXPECT_EQ(placeholder["managedCount"], 0);
  EXPECT_EQ(placeholder["path"], "");
  EXPECT_EQ(placeholder["reason"], "adapter_missing");
  EXPECT_EQ(placeholder["toolchainState"], "adapter_missing");
  EXPECT_TRUE(placeholder["toolchainSummary"].get<std::string>().ends_with("Adapter 未安装"));

  expect_error(call("uninstall_integration", tool("codex")), "ADAPTER_NOT_FOUND",
               "Adapter 不可用，无法安全卸载 Hook；请先修复运行环境后重试（needs_repair）");
  const Answer check = call("check_adapter_update");
  ASSERT_FALSE(check.ok);
  EXPECT_EQ(json::parse(check.json)["code"], "ADAPTER_NOT_FOUND");

  // One log covers the whole test, so an empty one shows that none of the commands above got as
  // far as a view or install.
  EXPECT_TRUE(npm_calls().empty());
  EXPECT_FALSE(fs::exists(box->adapter_dir()));
}

TEST_F(FakeNpmCommands, FirstInstallTakesTheBestVersionAndAnUnlistedUpgradeOnlyAsks) {
  start();
  halvex_core::test_support::LogCapture logs;
  const Answer installed = call("install_integration", tool("claude-code"));
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(json::parse(installed.json)["connected"], true);
  std::vector<std::optional<std::string>> targets;
  for (const auto& record : logs.records()) {
    if (record.message == "install.adapter") targets.push_back(record.field("target"));
  }
  EXPECT_EQ(targets, (std::vector<std::optional<std::string>>{"0.1.8"}));
  const json view = json::parse(R"(["view","@halvex/adapter","versions","--json"])");
  EXPECT_EQ(npm_calls(),
            (std::vector<json>{view, json{"install", "--global", "@halvex/adapter@0.1.8"}}));

  const Answer status = call("get_integration_status", tool("claude-code"));
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(json::parse(status.json)["connected"], true);

  // 0.1.7 is valid and in range, so it passes the argument checks and needs a registry query;
  // 0.1.7-beta.0 does not count as 0.1.7. The log grows from two calls to three, with still a
  // single install.
  expect_error(call("upgrade_adapter", json{{"targetVersion", "0.1.7"}}), "ADAPTER_UPDATE_FAILED",
               "registry 中不存在目标兼容版本 0.1.7");
  EXPECT_EQ(npm_calls().size(), 3u);
  EXPECT_EQ(installs().size(), 1u);

  const Answer check = call("check_adapter_update");
  ASSERT_TRUE(check.ok) << check.json;
  EXPECT_EQ(json::parse(check.json),
            json::parse(R"({"currentVersion":"0.1.8","targetVersion":"0.1.8",)"
                        R"("updateAvailable":false,"compatible":true})"));
}

TEST_F(FakeNpmCommands, RegistryRepliesOfAFirstInstallAndOfTheLaterUpdateCheck) {
  // Each entry adds 8 characters, so the loop stops at 70001 and the finished text has 70009,
  // above 65536. It is valid JSON as a whole, so the error expected for it comes from its size.
  std::string long_list = "[";
  while (long_list.size() < 70000) long_list += "\"0.1.8\",";
  long_list += "\"0.1.8\"]";
  struct Case {
    const char* name;
    json view;
    std::string install_spec;   // what npm installs; empty: the install fails
    std::string install_error;  // INTERNAL message when it fails
    std::string check_error;    // prefix of the update check's message; empty: it succeeds
  };
  const std::string none = "registry 中没有满足兼容范围 >=0.1.6 <0.2.0 的版本";
  // An unreadable list lets a first install fall back to the range but fails the update check. A
  // readable list without a match, with 0.2.0 above and 0.0.9 below the range, fails the install
  // instead of falling back.
  const Case cases[] = {
      {"offline",
       json{{"stdout", R"({"error":{"code":"ENOTFOUND"}})"},
            {"stderr", "npm error code ENOTFOUND\n"},
            {"code", 1}},
       kRange, "", "registry 版本查询失败: npm error code ENOTFOUND"},
      {"reply over 64 KiB", json{{"stdout", long_list}}, kRange, "", "registry 返回无效 JSON: "},
      {"single string", json{{"stdout", R"("0.1.6")"}}, "@halvex/adapter@0.1.6", "", ""},
      {"nothing in range", json{{"stdout", R"(["0.2.0","0.0.9"])"}}, "", none, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox has no adapter, so each case is a first install again. The prefix and log
    // paths in the scenario came from the old one and must follow.
    box = std::make_unique<NpmSandbox>();
    scenario["prefix"] = box->prefix().native();
    scenario["log"] = npm_log().native();
    scenario["view"] = c.view;
    start();

    const Answer installed = call("install_integration", tool("codex"));
    if (c.install_spec.empty()) {
      expect_error(installed, "INTERNAL", c.install_error);
      EXPECT_TRUE(installs().empty());
      // The app is released before the next round destroys the sandbox it runs in.
      app.reset();
      continue;
    }
    ASSERT_TRUE(installed.ok) << installed.json;
    EXPECT_EQ(installs(), (std::vector<json>{json{"install", "--global", c.install_spec}}));
    const Answer check = call("check_adapter_update");
    if (c.check_error.empty()) {
      ASSERT_TRUE(check.ok) << check.json;
    } else {
      ASSERT_FALSE(check.ok);
      const json error = json::parse(check.json);
      EXPECT_EQ(error["code"], "ADAPTER_UPDATE_FAILED");
      EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.check_error)) << error;
    }
    app.reset();
  }
}

TEST_F(FakeNpmCommands, FailedNpmInstallNamesTheSpecAndNpmsError) {
  scenario["install"]["code"] = 1;
  scenario["install"]["stderr"] = "npm error code EACCES\n";
  start();
  expect_error(call("install_integration", tool("qoder")), "INTERNAL",
               "npm install --global @halvex/adapter@0.1.8 失败: npm error code EACCES");
}

TEST_F(FakeNpmCommands, InstallThatStillFailsValidationIsNotReadyAndThePackageStays) {
  // npm succeeds here and the adapter it installed is what gets rejected; nothing removes the
  // package afterwards.
  start("bad-version");
  const Answer installed = call("install_integration", tool("workbuddy"));
  ASSERT_FALSE(installed.ok);
  const json error = json::parse(installed.json);
  EXPECT_EQ(error["code"], "ADAPTER_INCOMPATIBLE");
  EXPECT_EQ(error["details"]["state"], "adapter_incompatible");
  EXPECT_EQ(installs().size(), 1u);
  EXPECT_TRUE(fs::exists(box->adapter_dir() / "dist/cli.js"));
}

TEST_F(FakeNpmCommands, ConcurrentInstallsRunNpmInstallOnce) {
  // The pause keeps the first npm install running while the other command arrives. Without an
  // overlap the second would simply find the adapter present, and a count of one would prove
  // little.
  scenario["install"]["sleepMs"] = 800;
  start();
  auto first = std::async(std::launch::async, [&] {
    return app->call("install_integration", tool("claude-code").dump());
  });
  auto second = std::async(std::launch::async,
                           [&] { return app->call("install_integration", tool("codex").dump()); });
  const Answer a = first.get();
  const Answer b = second.get();
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(b.ok) << b.json;
  EXPECT_EQ(installs().size(), 1u);
}

}  // namespace
}  // namespace halvex_lib::commands
