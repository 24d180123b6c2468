/*
 * Runs the toolchain commands by name with raw JSON arguments against a rig that holds a counting
 * resolver, a scripted file dialog and a temporary data home. The tests compare the answer text,
 * then check the side effects: how often the resolver ran, what the store holds and which dialogs
 * opened. The error mapping and the file URL conversion are tested directly, without the rig.
 * Dialog answers have to be scripted before the command that consumes them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/toolchain_commands.hpp"
#include "commands/toolchain_error_map.hpp"
#include "support/toolchain_fakes.hpp"
#include "toolchain/model/status_json.hpp"
#include "toolchain/service/service_app.hpp"
#include "toolchain/store.hpp"

namespace halvex_lib::commands {
namespace {

namespace fs = std::filesystem;
using halvex_lib::test_support::Answer;
using toolchain::ToolchainError;
using toolchain::ToolchainState;
using toolchain::ToolchainStatus;
using toolchain::ToolKind;
using toolchain::test_support::ServiceApp;

// The JSON text of a string value (escapes included).
std::string json_text(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

// Answers are compared as serialized text, so key order and the presence of details count as well
// as the values.
Answer rejected(const AppError& error) {
  return Answer{false, error.to_json()};
}

// The label is the display form used in the message ("Adapter"), while kind is the wire form used
// in the details ("adapter").
AppError override_invalid(std::string_view label, std::string_view kind, std::string_view path,
                          std::string_view reason) {
  // ordered_json keeps insertion order, and the result is compared as text, so these keys must be
  // added in the order the command emits them.
  nlohmann::ordered_json details;
  details["kind"] = kind;
  details["path"] = path;
  details["reason"] = reason;
  return AppError{kToolchainOverrideInvalid, fmt::format("{} 路径不可用: {}", label, reason),
                  details};
}

// For a not-ready error the state alone selects the code and message. Ready and Checking are not
// failures, so wrapping them in such an error yields INTERNAL.
TEST(MapToolchainError, EveryFailureAndEveryStateHasItsCodeAndMessage) {
  struct Case {
    ToolchainState state;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {ToolchainState::NodeMissing, "NODE_NOT_FOUND", "未找到可用的 Node.js（需要 20+）"},
      {ToolchainState::NodeIncompatible, "NODE_INCOMPATIBLE",
       "Node.js 版本低于 20，请切换或选择兼容版本"},
      {ToolchainState::NpmMissing, "NPM_NOT_FOUND", "已发现 Node.js，但未找到关联的 npm"},
      {ToolchainState::AdapterMissing, "ADAPTER_NOT_FOUND", "Adapter 未安装，可在接入页一键安装"},
      {ToolchainState::AdapterIncompatible, "ADAPTER_INCOMPATIBLE", "Adapter 版本不兼容，请升级"},
      {ToolchainState::InvalidOverride, "TOOLCHAIN_OVERRIDE_INVALID",
       "手动路径不可用，请重新选择或恢复自动检测"},
      {ToolchainState::StoreInvalid, "TOOLCHAIN_STORE_INVALID",
       "工具链配置无法读取或版本不兼容，请先恢复自动检测"},
      {ToolchainState::PermissionDenied, "TOOLCHAIN_PERMISSION_DENIED", "文件或子进程权限不足"},
      {ToolchainState::Ambiguous, "TOOLCHAIN_AMBIGUOUS",
       "多组候选无法安全决策，请手动选择一组 Node"},
      {ToolchainState::Ready, "INTERNAL", "工具链状态异常"},
      {ToolchainState::Checking, "INTERNAL", "工具链状态异常"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toolchain::toolchain_state_name(c.state));
    ToolchainStatus status;
    status.state = c.state;
    // The summary is expected in the details only; none of the messages in the table contains it.
    status.summary = "摘要";
    status.checked_at = "2025-01-31T08:05:09Z";
    const AppError error = map_toolchain_error(ToolchainError::not_ready(status));
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    ASSERT_TRUE(error.details.has_value());
    EXPECT_EQ(error.details->dump(), toolchain::to_sorted_json(status).dump());
  }

  // The status in the details: every key present, absent values null, keys sorted at every level.
  ToolchainStatus status;
  status.state = ToolchainState::NodeMissing;
  status.summary = "s";
  // emplace() creates the node entry and returns a reference to it. The npm and adapter entries
  // stay empty, which is why they appear as null below.
  status.node.emplace().state = ToolchainState::NodeMissing;
  status.checked_at = "t";
  EXPECT_EQ(
      map_toolchain_error(ToolchainError::not_ready(status)).details->dump(),
      R"({"adapter":null,"checkedAt":"t","issues":[],"mode":"auto","node":{"overridden":false,)"
      R"("path":null,"source":null,"state":"node_missing","version":null},"npm":null,)"
      R"("state":"node_missing","summary":"s"})");

  EXPECT_EQ(
      map_toolchain_error(ToolchainError::override_invalid("/p", "文件不存在", ToolKind::Adapter))
          .to_json(),
      R"({"code":"TOOLCHAIN_OVERRIDE_INVALID","message":"Adapter 路径不可用: 文件不存在",)"
      R"("details":{"kind":"adapter","path":"/p","reason":"文件不存在"}})");
  // Errors without details leave the key out altogether instead of writing null.
  EXPECT_EQ(
      map_toolchain_error(ToolchainError::store_invalid("坏文件")).to_json(),
      R"({"code":"TOOLCHAIN_STORE_INVALID","message":"工具链配置受保护，请先恢复自动检测: 坏文件"})");
  EXPECT_EQ(map_toolchain_error(ToolchainError::message("写入失败")).to_json(),
            R"({"code":"INTERNAL","message":"写入失败"})");
}

// All cases share one rig, so calls_after is a running total and the order matters. The first call
// resolves (1), null and false reuse that result (1, 1), true resolves again (2), and the last
// call reuses the second result (2).
TEST(ToolchainCommands, GetToolchainStatusIsForcedOnlyByTrue) {
  ServiceApp rig(toolchain::test_support::ready_outcome);
  struct Case {
    const char* args;
    int calls_after;
  };
  const Case cases[] = {
      {"{}", 1}, {R"({"force":null})", 1}, {R"({"force":false})", 1}, {R"({"force":true})", 2},
      {"{}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Answer answer = rig.call("get_toolchain_status", c.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(rig.resolver.calls(), c.calls_after);
    // The timestamp is derived from the resolver's call number, so it shows which run the answer
    // came from, not merely how many runs took place.
    EXPECT_EQ(nlohmann::json::parse(answer.json)["checkedAt"],
              toolchain::test_support::checked_at_of(c.calls_after));
  }
}

// Covers three outcomes: arguments that do not bind to a patch, paths refused by validation, and
// patches that are applied and answered with a fresh status.
TEST(ToolchainCommands, OverridePatchesOfEveryShape) {
  struct Case {
    const char* name;
    // Arguments are built from the rig because its temporary paths are not known until the case
    // runs.
    std::function<std::string(ServiceApp&)> args;
    // The answer; nothing when the call must succeed with a fresh status.
    std::function<std::optional<Answer>(ServiceApp&)> refused;
    // Decides two checks below: whether the resolver ran once or not at all, and whether
    // toolchain.json was written.
    bool reaches_service;
    const char* stored_npm;  // the chain file's name, when one is stored
  };
  // Binding failures are answered with a plain JSON string, unlike the code and message object of
  // an AppError. The reason is captured by value because the returned lambda outlives this call.
  const auto arg_error = [](std::string reason) {
    return [reason](ServiceApp&) -> std::optional<Answer> {
      return Answer{
          false,
          json_text("invalid args `patch` for command `set_toolchain_overrides`: " + reason)};
    };
  };
  // The deduced return type is a std::string by value, so the result does not depend on the
  // lifetime of the path object.
  const auto npm_file = [](ServiceApp& rig) { return rig.chain_file("npm").native(); };
  const Case cases[] = {
      {"no patch", [](ServiceApp&) { return std::string("{}"); },
       arg_error("command set_toolchain_overrides missing required key patch"), false, nullptr},
      {"a number for a path", [](ServiceApp&) { return std::string(R"({"patch":{"node":5}})"); },
       arg_error("invalid type: integer `5`, expected a string"), false, nullptr},
      {"two elements", [](ServiceApp&) { return std::string(R"({"patch":["/a","/b"]})"); },
       arg_error("invalid length 2, expected struct ToolchainOverridesPatch with 3 elements"),
       false, nullptr},
      {"four elements",
       [](ServiceApp&) { return std::string(R"({"patch":[null,null,null,"/x"]})"); },
       arg_error("invalid length 4, expected fewer elements in array"), false, nullptr},
      {"only another key is an empty patch",
       [](ServiceApp&) { return std::string(R"({"patch":{"extra":"/x"}})"); },
       [](ServiceApp&) { return std::optional<Answer>(); }, true, nullptr},
      {"three elements",
       [npm_file](ServiceApp& rig) {
         // Doubled braces are literal in a fmt format string, so only the middle {} is replaced.
         // The patch may also be an array, whose second element is npm.
         return fmt::format(R"({{"patch":[null,{},null]}})", json_text(npm_file(rig)));
       },
       [](ServiceApp&) { return std::optional<Answer>(); }, true, "npm"},
      {"a relative path",
       [](ServiceApp&) { return std::string(R"({"patch":{"node":"bin/node","npm":null}})"); },
       [](ServiceApp&) {
         // The refused path is echoed exactly as it was given, not made absolute.
         return std::optional(
             rejected(override_invalid("Node", "node", "bin/node", "路径不是绝对路径")));
       },
       false, nullptr},
      {"a directory",
       [](ServiceApp& rig) {
         // The directory does exist, but it is refused with the same reason as a file that is not
         // there.
         return fmt::format(R"({{"patch":{{"adapter":{}}}}})", json_text(rig.tmp.path().native()));
       },
       [](ServiceApp& rig) {
         return std::optional(rejected(
             override_invalid("Adapter", "adapter", rig.tmp.path().native(), "文件不存在")));
       },
       false, nullptr},
      {"a path holding a NUL",
       [npm_file](ServiceApp& rig) {
         // The text before the NUL is the path of the rig's npm file, so cutting the string at the
         // NUL would turn this into an acceptable path. The byte is added as a std::string because
         // appending a "\0x" literal would stop at its first character.
         return fmt::format(R"({{"patch":{{"npm":{}}}}})",
                            json_text(npm_file(rig) + std::string(1, '\0') + "x"));
       },
       [npm_file](ServiceApp& rig) {
         return std::optional(rejected(override_invalid(
             "npm", "npm", npm_file(rig) + std::string(1, '\0') + "x", "文件不存在")));
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case starts the resolver count at zero and the data home without a
    // toolchain.json.
    ServiceApp rig(toolchain::test_support::ready_outcome);
    const Answer answer = rig.call("set_toolchain_overrides", c.args(rig));
    if (const auto refused = c.refused(rig)) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, refused->json);
    } else {
      ASSERT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(nlohmann::json::parse(answer.json)["state"], "ready");
    }
    // An empty patch counts as reaching the service: it stores nothing for npm, but still resolves
    // once and writes the file.
    EXPECT_EQ(rig.resolver.calls(), c.reaches_service ? 1 : 0);
    // Loading succeeds even when no file was written, so the refused cases can be checked here too
    // and show no npm override.
    const auto stored = toolchain::load(rig.data_home());
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->document.overrides.npm,
              c.stored_npm != nullptr ? std::optional(rig.chain_file(c.stored_npm).native())
                                      : std::nullopt);
    EXPECT_EQ(fs::exists(rig.data_home() / "toolchain.json"), c.reaches_service);
  }
}

// A stored schema version of 2 puts the store in a protected state, in which both ways of setting
// an override fail with the same error and the resolver is not run.
TEST(ToolchainCommands, AProtectedStoreRefusesEditsUntilTheReset) {
  ServiceApp rig(toolchain::test_support::ready_outcome, R"({"version":2})");
  const std::string warning = "toolchain.json schema 版本 2 不受支持（当前 1），已忽略缓存";
  const std::string patch =
      fmt::format(R"({{"patch":{{"node":{}}}}})", json_text(rig.chain_file("node").native()));
  const AppError refused{kToolchainStoreInvalid, "工具链配置受保护，请先恢复自动检测: " + warning,
                         std::nullopt};
  EXPECT_EQ(rig.call("set_toolchain_overrides", patch), rejected(refused));
  // The dialog is given a usable node, so the refusal that follows comes from the store and not
  // from the pick.
  rig.dialogs->script(DialogAnswer{rig.chain_file("node")});
  EXPECT_EQ(rig.call("select_executable", R"({"kind":"node"})"), rejected(refused));
  EXPECT_EQ(rig.resolver.calls(), 0);

  const Answer reset = rig.call("reset_toolchain_overrides", R"({"ignored":1})");
  ASSERT_TRUE(reset.ok) << reset.json;
  EXPECT_EQ(rig.resolver.calls(), 1);
  // The first resolver request already sees a valid store, so the reset has to clear the protected
  // state before it resolves.
  EXPECT_FALSE(rig.resolver.given()[0].store_invalid);
  // The same patch that was refused above is now accepted.
  EXPECT_TRUE(rig.call("set_toolchain_overrides", patch).ok);
}

TEST(ToolchainCommands, AnUnknownKindShowsNoDialog) {
  ServiceApp rig(toolchain::test_support::ready_outcome);
  // Kinds must match exactly, without trimming or case folding. The explicit length 5 keeps the
  // trailing NUL; without it the string would be plain "node", which is a valid kind.
  const std::vector<std::string> kinds = {"Node", " node", "node ",
                                          "NPM",  "",      std::string("node\0", 5)};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const Answer answer =
        rig.call("select_executable", fmt::format(R"({{"kind":{}}})", json_text(kind)));
    EXPECT_EQ(answer, rejected(AppError{kBadRequest, "kind 非法: " + kind, std::nullopt}));
  }
  EXPECT_TRUE(rig.dialogs->open_requests().empty());
  EXPECT_EQ(rig.resolver.calls(), 0);
}

// A cancelled dialog (an empty optional) and a failed one (a DialogError) are both answered with a
// successful status, not an error.
TEST(ToolchainCommands, ACancelledOrUnusablePickGivesAForcedStatus) {
  ServiceApp rig(toolchain::test_support::ready_outcome);
  struct Case {
    const char* kind;
    DialogAnswer answer;
    const char* title;
  };
  const Case cases[] = {
      {"node", DialogAnswer{std::nullopt}, "选择 Node.js 可执行文件（需要 20+）"},
      {"npm", DialogAnswer{std::nullopt}, "选择 npm（npm-cli.js 或平台 launcher）"},
      {"adapter", DialogAnswer{std::unexpected(DialogError{"not a local file"})},
       "选择 Adapter（dist/cli.js）"},
  };
  // Each pick forces exactly one new resolver run, so the count and the timestamp advance together
  // through the shared rig.
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    rig.dialogs->script(c.answer);
    const Answer answer = rig.call("select_executable", fmt::format(R"({{"kind":"{}"}})", c.kind));
    ASSERT_TRUE(answer.ok) << answer.json;
    ++calls;
    EXPECT_EQ(rig.resolver.calls(), calls);
    EXPECT_EQ(nlohmann::json::parse(answer.json)["checkedAt"],
              toolchain::test_support::checked_at_of(calls));
    EXPECT_EQ(rig.dialogs->open_requests().back().title, c.title);
  }
  // None of the three picks may leave a store file behind.
  EXPECT_FALSE(fs::exists(rig.data_home() / "toolchain.json"));
}

TEST(ToolchainCommands, PickingNpmWithoutNodeIsAnInvalidOverrideNamingTheSummary) {
  ServiceApp rig(toolchain::test_support::missing_outcome);
  const fs::path npm = rig.chain_file("npm");
  // The dialog returns the link, but the expected error names the link's target, so the pick is
  // resolved before it is reported.
  toolchain::test_support::make_link(npm, rig.tmp / "links/npm");
  rig.dialogs->script(DialogAnswer{rig.tmp / "links/npm"});
  const Answer answer = rig.call("select_executable", R"({"kind":"npm"})");
  // The text in parentheses is the summary of the status in which Node.js was not ready.
  EXPECT_EQ(answer, rejected(override_invalid(
                        "npm", "npm", npm.native(),
                        "需要先就绪 Node.js（Node.js 未就绪 · npm 未就绪 · Adapter 未安装）")));
  EXPECT_FALSE(fs::exists(rig.data_home() / "toolchain.json"));
}

TEST(ToolchainCommands, APickedNodeThatValidatesBecomesTheOverride) {
  ServiceApp rig(toolchain::test_support::ready_outcome);
  const fs::path node = toolchain::test_support::make_fake_node(rig.tmp / "picked/node");
  rig.dialogs->script(DialogAnswer{node});
  const Answer answer = rig.call("select_executable", R"({"kind":"node"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto stored = toolchain::load(rig.data_home());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->document.overrides.node, node.native());
  // Storing a picked executable also switches the mode to Manual.
  EXPECT_EQ(stored->document.mode, toolchain::ToolchainMode::Manual);
}

TEST(PickExecutable, FileUrlsNameLocalPathsOnly) {
  struct Case {
    const char* url;
    std::optional<fs::path> path;
  };
  // The scheme and host ignore case, and the host must be absent, empty or exactly localhost, so
  // localhost.evil gives no path. Percent escapes are decoded (%20 becomes a space), while a
  // malformed one such as %zz or a cut-off %2 rejects the whole URL. A bare path without a scheme
  // is rejected as well.
  const Case cases[] = {
      {"file:///usr/bin/node", fs::path("/usr/bin/node")},
      {"file://localhost/usr/bin/node", fs::path("/usr/bin/node")},
      {"FILE://LocalHost/opt/my%20node/bin/node", fs::path("/opt/my node/bin/node")},
      {"file:/usr/bin/node", fs::path("/usr/bin/node")},
      {"file://server/share/node", std::nullopt},
      {"file://localhost.evil/usr/bin/node", std::nullopt},
      {"file:relative/node", std::nullopt},
      {"file:///bad%zzescape", std::nullopt},
      {"file:///cut%2", std::nullopt},
      {"https://example.com/node", std::nullopt},
      {"/usr/bin/node", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(file_url_local_path(c.url), c.path);
  }
}

}  // namespace
}  // namespace halvex_lib::commands
