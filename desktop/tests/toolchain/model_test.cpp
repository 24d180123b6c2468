#include <gtest/gtest.h>

#include <string>

#include "toolchain/model/helpers.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/model/status_json.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/model/tool_kind.hpp"

namespace halvex_lib::toolchain {
namespace {

semver::Version v(std::string_view text) {
  return semver::parse(text).value();
}

TEST(ToolKind, NamesLabelsAndExactParsing) {
  EXPECT_EQ(tool_kind_name(ToolKind::Node), "node");
  EXPECT_EQ(tool_kind_name(ToolKind::Npm), "npm");
  EXPECT_EQ(tool_kind_name(ToolKind::Adapter), "adapter");
  EXPECT_EQ(tool_kind_label(ToolKind::Node), "Node");
  EXPECT_EQ(tool_kind_label(ToolKind::Npm), "npm");
  EXPECT_EQ(tool_kind_label(ToolKind::Adapter), "Adapter");
  for (ToolKind kind : kToolKinds) EXPECT_EQ(parse_tool_kind(tool_kind_name(kind)), kind);
  EXPECT_FALSE(parse_tool_kind("Node").has_value());
  EXPECT_FALSE(parse_tool_kind(" node").has_value());
  EXPECT_EQ(toolchain_mode_name(ToolchainMode::Auto), "auto");
  EXPECT_EQ(toolchain_mode_name(ToolchainMode::Manual), "manual");
}

TEST(BuildSummary, JoinsAllThreePartsWithAMiddleDot) {
  EXPECT_EQ(build_summary(nullptr, nullptr, nullptr),
            "Node.js 未就绪 \u00B7 npm 未就绪 \u00B7 Adapter 未安装");
  const ValidatedNode node{"/usr/bin/node", "processPath", v("22.14.0")};
  EXPECT_EQ(build_summary(&node, nullptr, nullptr),
            "Node.js 22.14.0 \u00B7 npm 未就绪 \u00B7 Adapter 未安装");
  ValidatedNpm npm;
  npm.version = v("10.9.2");
  const ValidatedAdapter adapter{"/p/cli.js", "npmGlobalPrefix", std::nullopt, v("0.1.7+b.1")};
  EXPECT_EQ(build_summary(&node, &npm, &adapter),
            "Node.js 22.14.0 \u00B7 npm 10.9.2 \u00B7 Adapter 0.1.7+b.1");
  EXPECT_EQ(build_summary(nullptr, &npm, &adapter),
            "Node.js 未就绪 \u00B7 npm 10.9.2 \u00B7 Adapter 0.1.7+b.1");
}

TEST(SanitizeHome, MasksPlainTextOccurrencesOfAUsableHome) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::filesystem::path> home;
    std::string expected;
  };
  const Case cases[] = {
      {"home inside a path", "/home/user/.nvm/versions/node/v22.1.0/bin/node",
       std::filesystem::path("/home/user"), "<HOME>/.nvm/versions/node/v22.1.0/bin/node"},
      {"every occurrence, not path-aware", "/home/user/a:/home/users/bin",
       std::filesystem::path("/home/user"), "<HOME>/a:<HOME>s/bin"},
      {"unknown home", "/home/user/x", std::nullopt, "/home/user/x"},
      {"empty home", "/home/user/x", std::filesystem::path(""), "/home/user/x"},
      {"home that is not UTF-8", "/home/\xff/x", std::filesystem::path("/home/\xff"),
       "/home/\xff/x"},
      // A home of "/" would turn every separator into "<HOME>".
      {"root home counts as unknown", "/usr/bin/node", std::filesystem::path("/"), "/usr/bin/node"},
      {"doubled root too", "/usr/bin/node", std::filesystem::path("//"), "/usr/bin/node"},
      {"no occurrence", "npm 无法启动", std::filesystem::path("/root"), "npm 无法启动"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_home(c.text, c.home), c.expected);
  }
}

TEST(ToolchainOverrides, SetReplacesOnlyItsOwnKind) {
  ToolchainOverrides overrides{"/n", "/m", "/a"};
  overrides.set(ToolKind::Node, std::nullopt);
  EXPECT_EQ(overrides, (ToolchainOverrides{std::nullopt, "/m", "/a"}));
  overrides.set(ToolKind::Adapter, "/b");
  EXPECT_EQ(overrides, (ToolchainOverrides{std::nullopt, "/m", "/b"}));
  EXPECT_EQ(overrides.get(ToolKind::Npm), "/m");
}

TEST(AdapterCompatReq, IsTheSupportedRange) {
  const auto& req = adapter_compat_req();
  EXPECT_EQ(req, semver::parse_requirement(">=0.1.6, <0.2.0").value());
  EXPECT_TRUE(req.matches(v("0.1.6")));
  EXPECT_TRUE(req.matches(v("0.1.99")));
  EXPECT_FALSE(req.matches(v("0.2.0")));
  EXPECT_FALSE(req.matches(v("0.1.5")));
  EXPECT_FALSE(req.matches(v("0.1.8-beta.1")));
}

ToolchainStatus full_status() {
  ToolchainStatus s;
  s.state = ToolchainState::Ready;
  s.mode = ToolchainMode::Manual;
  s.summary = "Node.js 22.14.0 \u00B7 npm 10.9.2 \u00B7 Adapter 0.1.8";
  s.node = ToolStatusEntry{ToolchainState::Ready, "<HOME>/.nvm/versions/node/v22.14.0/bin/node",
                           "22.14.0", "versionManager", false};
  s.npm = ToolStatusEntry{ToolchainState::Ready, "/usr/lib/node_modules/npm/bin/npm-cli.js",
                          "10.9.2", "siblingOfNode", false};
  s.adapter = AdapterStatusEntry{ToolchainState::Ready,
                                 "<HOME>/g/lib/node_modules/a/dist/cli.js",
                                 "<HOME>/g/bin/halvex-adapter",
                                 "0.1.8",
                                 "override",
                                 true};
  s.issues.push_back({IssueCode::NodeIncompatible,
                      "候选 /usr/bin/node 的 Node.js 版本 18.19.0 低于 20", ToolKind::Node,
                      std::string(kRecoveryNodeIncompatible)});
  s.issues.push_back({IssueCode::AdapterValidationFailed, "launcher /x 无法反查实际脚本",
                      ToolKind::Adapter, std::nullopt});
  s.checked_at = "2025-01-31T08:05:09Z";
  return s;
}

TEST(StatusJson, FullStatusInFixedKeyOrder) {
  const std::string expected =
      R"({"state":"ready","mode":"manual","summary":"Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.8",)"
      R"("node":{"state":"ready","path":"<HOME>/.nvm/versions/node/v22.14.0/bin/node",)"
      R"("version":"22.14.0","source":"versionManager","overridden":false},)"
      R"("npm":{"state":"ready","path":"/usr/lib/node_modules/npm/bin/npm-cli.js",)"
      R"("version":"10.9.2","source":"siblingOfNode","overridden":false},)"
      R"("adapter":{"state":"ready","path":"<HOME>/g/lib/node_modules/a/dist/cli.js",)"
      R"("launcherPath":"<HOME>/g/bin/halvex-adapter","version":"0.1.8","source":"override",)"
      R"("overridden":true},)"
      R"("issues":[{"code":"NODE_INCOMPATIBLE","message":"候选 /usr/bin/node 的 Node.js 版本 18.19.0 低于 20",)"
      R"("tool":"node","recovery":"切换或选择 Node 20+ 版本"},)"
      R"({"code":"ADAPTER_VALIDATION_FAILED","message":"launcher /x 无法反查实际脚本",)"
      R"("tool":"adapter","recovery":null}],"checkedAt":"2025-01-31T08:05:09Z"})";
  EXPECT_EQ(to_ordered_json(full_status()).dump(), expected);
}

TEST(StatusJson, EntriesOutsideReadyWriteEveryKeyAsNull) {
  ToolchainStatus s = full_status();
  s.state = ToolchainState::NpmMissing;
  s.npm.reset();
  s.adapter = AdapterStatusEntry{ToolchainState::AdapterMissing,
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt,
                                 std::nullopt,
                                 false};
  s.issues = {{IssueCode::Internal, "x", std::nullopt, std::nullopt}};
  const auto j = to_ordered_json(s);
  EXPECT_EQ(j["npm"].dump(), "null");
  EXPECT_EQ(j["adapter"].dump(),
            R"({"state":"adapter_missing","path":null,"launcherPath":null,"version":null,)"
            R"("source":null,"overridden":false})");
  EXPECT_EQ(j["issues"].dump(),
            R"([{"code":"INTERNAL","message":"x","tool":null,"recovery":null}])");
}

TEST(StatusJson, EmergencyStatusHasNullEntriesAndOneInternalIssue) {
  const auto s = emergency_status("任务被取消", "2026-03-07T09:05:00Z");
  EXPECT_EQ(to_ordered_json(s).dump(),
            R"({"state":"checking","mode":"auto","summary":"工具链解析异常: 任务被取消",)"
            R"("node":null,"npm":null,"adapter":null,)"
            R"("issues":[{"code":"INTERNAL","message":"任务被取消","tool":null,)"
            R"("recovery":"请重试或查看日志"}],"checkedAt":"2026-03-07T09:05:00Z"})");
}

TEST(StatusJson, DetailsFormSortsEveryObjectsKeys) {
  ToolchainStatus s = full_status();
  s.issues.resize(1);
  s.npm.reset();
  EXPECT_EQ(to_sorted_json(s).dump(),
            R"({"adapter":{"launcherPath":"<HOME>/g/bin/halvex-adapter","overridden":true,)"
            R"("path":"<HOME>/g/lib/node_modules/a/dist/cli.js","source":"override",)"
            R"("state":"ready","version":"0.1.8"},"checkedAt":"2025-01-31T08:05:09Z",)"
            R"("issues":[{"code":"NODE_INCOMPATIBLE",)"
            R"("message":"候选 /usr/bin/node 的 Node.js 版本 18.19.0 低于 20",)"
            R"("recovery":"切换或选择 Node 20+ 版本","tool":"node"}],"mode":"manual",)"
            R"("node":{"overridden":false,"path":"<HOME>/.nvm/versions/node/v22.14.0/bin/node",)"
            R"("source":"versionManager","state":"ready","version":"22.14.0"},"npm":null,)"
            R"("state":"ready","summary":"Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.8"})");
  EXPECT_EQ(to_sorted_json(*s.node).dump(),
            R"({"overridden":false,"path":"<HOME>/.nvm/versions/node/v22.14.0/bin/node",)"
            R"("source":"versionManager","state":"ready","version":"22.14.0"})");
}

TEST(StatusJson, InvalidUtf8IsWrittenLossilyInsteadOfThrowing) {
  ToolchainStatus s = emergency_status("bad \xff byte", "2026-03-07T09:05:00Z");
  s.node = ToolStatusEntry{ToolchainState::Ready, display_path("/opt/\xfe/node"), "20.0.0",
                           "processPath", false};
  std::string compact;
  std::string sorted;
  ASSERT_NO_THROW(compact = to_ordered_json(s).dump());
  ASSERT_NO_THROW(sorted = to_sorted_json(s).dump());
  EXPECT_NE(compact.find("bad \xEF\xBF\xBD byte"), std::string::npos);
  EXPECT_NE(compact.find("/opt/\xEF\xBF\xBD/node"), std::string::npos);
  EXPECT_NE(sorted.find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(StatusJson, AdapterUpdateInfoInFixedKeyOrder) {
  const AdapterUpdateInfo info{"0.1.6", "0.1.8", true, true};
  EXPECT_EQ(to_ordered_json(info).dump(),
            R"({"currentVersion":"0.1.6","targetVersion":"0.1.8","updateAvailable":true,)"
            R"("compatible":true})");
}

TEST(StateAndCodeNames, AreTheFixedTexts) {
  struct StateCase {
    ToolchainState state;
    const char* name;
  };
  const StateCase states[] = {
      {ToolchainState::Ready, "ready"},
      {ToolchainState::StoreInvalid, "store_invalid"},
      {ToolchainState::InvalidOverride, "invalid_override"},
      {ToolchainState::NodeMissing, "node_missing"},
      {ToolchainState::NodeIncompatible, "node_incompatible"},
      {ToolchainState::NpmMissing, "npm_missing"},
      {ToolchainState::AdapterMissing, "adapter_missing"},
      {ToolchainState::AdapterIncompatible, "adapter_incompatible"},
      {ToolchainState::Checking, "checking"},
      {ToolchainState::PermissionDenied, "permission_denied"},
      {ToolchainState::Ambiguous, "ambiguous"},
  };
  for (const auto& c : states) EXPECT_EQ(toolchain_state_name(c.state), c.name);
  struct CodeCase {
    IssueCode code;
    const char* name;
  };
  const CodeCase codes[] = {
      {IssueCode::ToolchainStore, "TOOLCHAIN_STORE"},
      {IssueCode::NodeIncompatible, "NODE_INCOMPATIBLE"},
      {IssueCode::NodeValidationFailed, "NODE_VALIDATION_FAILED"},
      {IssueCode::NodeNotFound, "NODE_NOT_FOUND"},
      {IssueCode::ToolchainOverrideInvalid, "TOOLCHAIN_OVERRIDE_INVALID"},
      {IssueCode::NpmNotFound, "NPM_NOT_FOUND"},
      {IssueCode::NpmValidationFailed, "NPM_VALIDATION_FAILED"},
      {IssueCode::AdapterNotFound, "ADAPTER_NOT_FOUND"},
      {IssueCode::AdapterValidationFailed, "ADAPTER_VALIDATION_FAILED"},
      {IssueCode::AdapterIncompatible, "ADAPTER_INCOMPATIBLE"},
      {IssueCode::Internal, "INTERNAL"},
  };
  for (const auto& c : codes) EXPECT_EQ(issue_code_name(c.code), c.name);
}

}  // namespace
}  // namespace halvex_lib::toolchain
