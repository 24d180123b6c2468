#include "toolchain/node_selection.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using test_support::make_file;
using test_support::make_link;
using test_support::TempDir;

// What the injected validator answers for one file: a version, or a failure reason.
struct Answer {
  std::string version;
  std::string reason;
};

Answer answer(std::string version) {
  return {std::move(version), {}};
}
Answer fails(std::string reason) {
  return {{}, std::move(reason)};
}

struct ExpectedIssue {
  IssueCode code;
  std::string message;  // "$R" stands for the fake root
};

// The fake machine's places: "path1" and "path2" on PATH, "usr-local-bin" as the one common
// directory, the home directory "home" (shown as <HOME>).
struct Case {
  const char* name;
  std::vector<std::pair<std::string, Answer>> nodes;  // relative to the root
  std::optional<std::string> override_node;
  std::optional<std::string> previous_node;
  ToolchainState state;
  std::vector<ExpectedIssue> issues;
  ToolStatusEntry entry;               // path "$R"-relative like the messages
  std::vector<std::string> validated;  // the files run, in order
};

const std::string kAnywhere =
    "未在任何已知位置发现 Node.js（PATH、注册表、版本管理器与常见目录均未命中）";

std::optional<std::string> recovery_of(IssueCode code) {
  switch (code) {
    case IssueCode::NodeIncompatible:
      return "切换或选择 Node 20+ 版本";
    case IssueCode::NodeNotFound:
      return "安装 Node.js 20+，或点击「选择 Node」手动指定";
    case IssueCode::ToolchainOverrideInvalid:
      return "重新选择，或在设置中恢复自动检测";
    default:
      return std::nullopt;
  }
}

std::string on_root(std::string text, const fs::path& root) {
  for (auto at = text.find("$R"); at != std::string::npos; at = text.find("$R", at)) {
    text.replace(at, 2, root.native());
  }
  return text;
}

ToolStatusEntry ready(std::string path, std::string version, std::string source,
                      bool overridden = false) {
  return {ToolchainState::Ready, std::move(path), std::move(version), std::move(source),
          overridden};
}

ToolStatusEntry not_ready(ToolchainState state, bool overridden = false) {
  return {state, std::nullopt, std::nullopt, std::nullopt, overridden};
}

TEST(PickNode, ChoosesByOrderAndExplainsEveryRefusal) {
  const Case cases[] = {
      {"no Node.js anywhere",
       {},
       std::nullopt,
       std::nullopt,
       ToolchainState::NodeMissing,
       {{IssueCode::NodeNotFound, kAnywhere}},
       not_ready(ToolchainState::NodeMissing),
       {}},
      {"only an old Node.js on PATH",
       {{"path1/node", answer("18.19.0")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::NodeIncompatible,
       {{IssueCode::NodeIncompatible, "候选 $R/path1/node 的 Node.js 版本 18.19.0 低于 20"},
        {IssueCode::NodeNotFound, "已检查 1 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::NodeIncompatible),
       {"path1/node"}},
      {"an old one on PATH and a broken common one",
       {{"path1/node", answer("18.19.0")}, {"usr-local-bin/node", fails("退出码 1")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::NodeIncompatible,
       {{IssueCode::NodeIncompatible, "候选 $R/path1/node 的 Node.js 版本 18.19.0 低于 20"},
        {IssueCode::NodeValidationFailed, "候选 $R/usr-local-bin/node 验证失败: 退出码 1"},
        {IssueCode::NodeNotFound, "已检查 2 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::NodeIncompatible),
       {"path1/node", "usr-local-bin/node"}},
      {"only broken ones",
       {{"path1/node", fails("输出不是有效版本号")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::NodeMissing,
       {{IssueCode::NodeValidationFailed, "候选 $R/path1/node 验证失败: 输出不是有效版本号"},
        {IssueCode::NodeNotFound, "已检查 1 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::NodeMissing),
       {"path1/node"}},
      {"the previous one got old; nvm's is chosen and the refusal stays",
       {{"previous/node", answer("16.20.0")},
        {"home/.nvm/versions/node/v22.1.0/bin/node", answer("22.1.0")}},
       std::nullopt,
       "previous/node",
       ToolchainState::Ready,
       {{IssueCode::NodeIncompatible, "候选 $R/previous/node 的 Node.js 版本 16.20.0 低于 20"}},
       ready("<HOME>/.nvm/versions/node/v22.1.0/bin/node", "22.1.0", "versionManager"),
       {"previous/node", "home/.nvm/versions/node/v22.1.0/bin/node"}},
      {"PATH before a common directory, whatever the versions",
       {{"path1/node", answer("20.0.0")}, {"usr-local-bin/node", answer("22.1.0")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::Ready,
       {},
       ready("$R/path1/node", "20.0.0", "processPath"),
       {"path1/node"}},
      {"a failing override stops the search; the count is the whole list",
       {{"override/node", fails("退出码 1")},
        {"path1/node", answer("22.1.0")},
        {"path2/node", answer("22.1.0")}},
       "override/node",
       std::nullopt,
       ToolchainState::InvalidOverride,
       {{IssueCode::NodeValidationFailed, "候选 $R/override/node 验证失败: 退出码 1"},
        {IssueCode::ToolchainOverrideInvalid, "手动指定的 Node 路径不可用"},
        {IssueCode::NodeNotFound, "已检查 3 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::InvalidOverride, true),
       {"override/node"}},
      {"an old override does not stop the search",
       {{"override/node", answer("18.19.0")}, {"path1/node", answer("22.1.0")}},
       "override/node",
       std::nullopt,
       ToolchainState::Ready,
       {{IssueCode::NodeIncompatible, "候选 $R/override/node 的 Node.js 版本 18.19.0 低于 20"}},
       ready("$R/path1/node", "22.1.0", "processPath"),
       {"override/node", "path1/node"}},
      {"an old override and nothing usable is an invalid override",
       {{"override/node", answer("18.19.0")}, {"path1/node", fails("验证超时（15 秒）")}},
       "override/node",
       std::nullopt,
       ToolchainState::InvalidOverride,
       {{IssueCode::NodeIncompatible, "候选 $R/override/node 的 Node.js 版本 18.19.0 低于 20"},
        {IssueCode::NodeValidationFailed, "候选 $R/path1/node 验证失败: 验证超时（15 秒）"},
        {IssueCode::ToolchainOverrideInvalid, "手动指定的 Node 路径不可用"},
        {IssueCode::NodeNotFound, "已检查 2 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::InvalidOverride, true),
       {"override/node", "path1/node"}},
      {"a vanished override is silently skipped",
       {{"path1/node", answer("22.1.0")}},
       "override/gone",
       std::nullopt,
       ToolchainState::Ready,
       {},
       ready("$R/path1/node", "22.1.0", "processPath"),
       {"path1/node"}},
      {"a vanished override and nothing else: missing, but overridden",
       {},
       "override/gone",
       std::nullopt,
       ToolchainState::NodeMissing,
       {{IssueCode::NodeNotFound, kAnywhere}},
       not_ready(ToolchainState::NodeMissing, true),
       {}},
      {"a vanished override and an old Node.js: incompatible, overridden",
       {{"path1/node", answer("19.9.0")}},
       "override/gone",
       std::nullopt,
       ToolchainState::NodeIncompatible,
       {{IssueCode::NodeIncompatible, "候选 $R/path1/node 的 Node.js 版本 19.9.0 低于 20"},
        {IssueCode::NodeNotFound, "已检查 1 个候选，均未通过 Node.js 验证"}},
       not_ready(ToolchainState::NodeIncompatible, true),
       {"path1/node"}},
      {"a working override is chosen and marked",
       {{"override/node", answer("22.1.0")}, {"path1/node", answer("22.1.0")}},
       "override/node",
       "override/node",
       ToolchainState::Ready,
       {},
       ready("$R/override/node", "22.1.0", "override", true),
       {"override/node"}},
      {"a release candidate of 20 is accepted",
       {{"path1/node", answer("20.0.0-rc.1")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::Ready,
       {},
       ready("$R/path1/node", "20.0.0-rc.1", "processPath"),
       {"path1/node"}},
      {"paths under the home directory are masked",
       {{"home/.nvm/versions/node/v19.0.0/bin/node", answer("19.0.0")},
        {"home/.nvm/versions/node/v20.11.1/bin/node", answer("20.11.1")}},
       std::nullopt,
       std::nullopt,
       ToolchainState::Ready,
       {{IssueCode::NodeIncompatible,
         "候选 <HOME>/.nvm/versions/node/v19.0.0/bin/node 的 Node.js 版本 19.0.0 低于 20"}},
       ready("<HOME>/.nvm/versions/node/v20.11.1/bin/node", "20.11.1", "versionManager"),
       {"home/.nvm/versions/node/v19.0.0/bin/node", "home/.nvm/versions/node/v20.11.1/bin/node"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path& root = tmp.path();
    std::map<std::string, Answer> answers;
    for (const auto& [relative, answer] : c.nodes) {
      make_file(root / relative);
      answers[(root / relative).native()] = answer;
    }
    discovery::DiscoveryEnv env;
    env.host.home = root / "home";
    env.host.cwd = root;
    env.host.set("PATH", (root / "path1").native() + ":" + (root / "path2").native());
    env.common_directories = {root / "usr-local-bin"};
    ToolchainDocument document;
    if (c.override_node) document.overrides.node = (root / *c.override_node).native();
    if (c.previous_node) {
      document.selected.node = SelectedTool{(root / *c.previous_node).native(), "1.0.0", "x"};
    }
    std::vector<std::string> validated;
    const NodeValidator validate = [&](const fs::path& node) -> Result<semver::Version, Reason> {
      validated.push_back(node.lexically_relative(root).native());
      const auto& answer = answers.at(node.native());
      if (!answer.reason.empty()) return std::unexpected(Reason::failed(answer.reason));
      return semver::parse(answer.version).value();
    };

    std::vector<ToolchainIssue> issues{
        ToolchainIssue{IssueCode::ToolchainStore, "earlier", std::nullopt, std::nullopt}};
    const NodePick pick = pick_node(document, issues, env, validate);

    EXPECT_EQ(validated, c.validated);
    EXPECT_EQ(pick.state, c.state);
    ToolStatusEntry entry = c.entry;
    if (entry.path) entry.path = on_root(*entry.path, root);
    EXPECT_EQ(pick.entry, entry);
    ASSERT_EQ(pick.validated.has_value(), c.state == ToolchainState::Ready);
    if (pick.validated) {
      // The record keeps the path as found (unmasked); the chosen file was validated last.
      EXPECT_EQ(pick.validated->path, root / c.validated.back());
      EXPECT_EQ(pick.validated->source, *c.entry.source);
      EXPECT_EQ(pick.validated->version.to_string(), *c.entry.version);
    }
    std::vector<ToolchainIssue> expected{issues.front()};
    for (const auto& e : c.issues) {
      expected.push_back({e.code, on_root(e.message, root), ToolKind::Node, recovery_of(e.code)});
    }
    EXPECT_EQ(issues, expected);
  }
}

TEST(PickNode, OverrideReachedThroughALinkOnPathStaysTheOverride) {
  TempDir tmp;
  const auto node = make_file(tmp / "override/node");
  make_link(node, tmp / "bin/node");
  discovery::DiscoveryEnv env;
  env.host.set("PATH", (tmp / "bin").native());
  env.common_directories.clear();
  ToolchainDocument document;
  document.overrides.node = node.native();
  int runs = 0;
  std::vector<ToolchainIssue> issues;
  const NodePick pick =
      pick_node(document, issues, env, [&](const fs::path&) -> Result<semver::Version, Reason> {
        ++runs;
        return std::unexpected(Reason::failed("退出码 2"));
      });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(pick.state, ToolchainState::InvalidOverride);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[2].message, "已检查 1 个候选，均未通过 Node.js 验证");
}

TEST(Issue, CarriesTheToolNameAndAnOptionalRecovery) {
  EXPECT_EQ(issue(IssueCode::NpmNotFound, "m", ToolKind::Npm, "r"),
            (ToolchainIssue{IssueCode::NpmNotFound, "m", ToolKind::Npm, "r"}));
  EXPECT_EQ(
      issue(IssueCode::AdapterValidationFailed, "m", ToolKind::Adapter, std::nullopt),
      (ToolchainIssue{IssueCode::AdapterValidationFailed, "m", ToolKind::Adapter, std::nullopt}));
}

}  // namespace
}  // namespace halvex_lib::toolchain
