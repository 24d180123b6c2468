#include "toolchain/resolve.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/node_selection.hpp"

namespace halvex_lib::toolchain {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeNode;
using test_support::FakeNpm;
using test_support::make_fake_node;
using test_support::make_fake_npm;
using test_support::make_link;
using test_support::sh_quote;
using test_support::TempDir;
using test_support::write_file;

std::string adapter_reply(std::string_view version) {
  return R"({"ok":true,"data":{"name":"@halvex/adapter","version":")" + std::string(version) +
         R"("}})";
}

// An adapter script for a fake node (which runs scripts with /bin/sh) that prints `reply`; shell
// builtins only, since the children's PATH holds nothing but the fakes.
fs::path make_adapter(const fs::path& script, std::string_view reply) {
  fs::create_directories(script.parent_path());
  write_file(script, "printf '%s' " + sh_quote(reply) + "\n");
  return script;
}

// A fake machine: the home directory inside the temporary directory, PATH holding only the fake
// Node.js tree's bin and a bin of the test's own, no common directories. The default fakes make
// a ready toolchain: Node.js 22.1.0 with its npm 10.2.4 beside it, and adapter 0.1.8 installed
// globally under the npm prefix (the script, and the launcher as a link to it).
struct Machine {
  TempDir tmp;
  ResolveEnv env;

  Machine() {
    env.discovery.host.home = home();
    env.discovery.host.cwd = tmp.path();
    env.discovery.host.set("PATH", (tree() / "bin").native() + ":" + (tmp / "bin").native());
    env.discovery.common_directories.clear();
    env.limits = {5s, {}};
  }

  fs::path home() const { return tmp / "home"; }
  fs::path tree() const { return home() / "node"; }
  fs::path prefix() const { return home() / "prefix"; }
  fs::path node() const { return tree() / "bin/node"; }
  fs::path npm_cli() const { return tree() / "lib/node_modules/npm/bin/npm-cli.js"; }
  fs::path prefix_script() const {
    return prefix() / "lib/node_modules/@halvex/adapter/dist/cli.js";
  }

  void add_node(const FakeNode& fake = {}) const { make_fake_node(node(), fake); }
  void add_npm(FakeNpm fake = {}) const {
    fake.prefix_out = prefix().native() + "\n";
    make_fake_npm(npm_cli(), fake, 0644);
  }
  void add_prefix_adapter(std::string_view version = "0.1.8") const {
    make_adapter(prefix_script(), adapter_reply(version));
    make_link("../lib/node_modules/@halvex/adapter/dist/cli.js", prefix() / "bin/halvex-adapter");
  }
  void make_ready() const {
    add_node();
    add_npm();
    add_prefix_adapter();
  }

  ResolveOutcome resolve(const ToolchainDocument& document,
                         const std::optional<std::string>& warning = std::nullopt,
                         bool store_invalid = false) const {
    return toolchain::resolve(document, warning, store_invalid, env);
  }
};

std::string masked(const Machine& m, const fs::path& path) {
  return "<HOME>" + path.native().substr(m.home().native().size());
}

// Issues as lines, so that a failure shows them.
std::vector<std::string> lines(const std::vector<ToolchainIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& item : issues) {
    out.push_back(std::string(issue_code_name(item.code)) + " | " + item.message + " | " +
                  std::string(item.tool ? tool_kind_name(*item.tool) : "null") + " | " +
                  item.recovery.value_or("null"));
  }
  return out;
}

std::vector<std::string> issues_of(const ToolchainStatus& status, ToolKind kind) {
  std::vector<ToolchainIssue> out;
  for (const auto& item : status.issues) {
    if (item.tool == kind) out.push_back(item);
  }
  return lines(out);
}

TEST(Resolve, AReadyMachineMasksTheStatusAndRecordsAnUnmaskedSelection) {
  Machine m;
  m.make_ready();
  ToolchainDocument document;
  document.overrides.adapter = "/gone/cli.js";

  const ResolveOutcome outcome = m.resolve(document);
  const ToolchainStatus& status = outcome.status;
  EXPECT_EQ(status.state, ToolchainState::Ready);
  EXPECT_EQ(status.mode, ToolchainMode::Auto);
  EXPECT_EQ(status.summary, "Node.js 22.1.0 · npm 10.2.4 · Adapter 0.1.8");
  EXPECT_EQ(status.node, (ToolStatusEntry{ToolchainState::Ready, masked(m, m.node()), "22.1.0",
                                          "processPath", false}));
  EXPECT_EQ(status.npm, (ToolStatusEntry{ToolchainState::Ready, masked(m, m.npm_cli()), "10.2.4",
                                         "siblingOfNode", false}));
  // The launcher in the prefix's bin is the same file as the script: it is dropped as a repeat.
  EXPECT_EQ(status.adapter, (AdapterStatusEntry{ToolchainState::Ready, masked(m, m.prefix_script()),
                                                std::nullopt, "0.1.8", "npmGlobalPrefix", false}));
  EXPECT_EQ(lines(status.issues), std::vector<std::string>{});
  EXPECT_EQ(status.checked_at.size(), 20u);

  ASSERT_TRUE(outcome.resolved);
  EXPECT_EQ(outcome.resolved->node.path, m.node());
  EXPECT_EQ(outcome.resolved->npm.cli, m.npm_cli());
  EXPECT_EQ(outcome.resolved->npm.prefix, m.prefix());
  EXPECT_EQ(outcome.resolved->npm.source, "siblingOfNode");
  ASSERT_TRUE(outcome.resolved->adapter);
  EXPECT_EQ(outcome.resolved->adapter->script, m.prefix_script());
  EXPECT_EQ(outcome.resolved->adapter->launcher, std::nullopt);

  ASSERT_TRUE(outcome.document);
  SelectedToolchain selected;
  selected.node = SelectedTool{m.node().native(), "22.1.0", "processPath"};
  selected.npm = SelectedTool{m.npm_cli().native(), "10.2.4", "siblingOfNode"};
  selected.adapter =
      SelectedAdapter{std::nullopt, m.prefix_script().native(), "0.1.8", "npmGlobalPrefix"};
  EXPECT_EQ(outcome.document->selected, selected);
  EXPECT_EQ(outcome.document->overrides, document.overrides);
  EXPECT_EQ(outcome.document->mode, document.mode);
  EXPECT_TRUE(outcome.document->last_resolved_at.has_value());
}

TEST(Resolve, ThreeChecksWriteThenRewriteWithPreviousSelectionsThenWriteNothing) {
  Machine m;
  m.make_ready();

  const ResolveOutcome first = m.resolve(ToolchainDocument{});
  ASSERT_TRUE(first.document);
  EXPECT_EQ(first.document->selected.node->source, "processPath");

  // The recorded files come back first, as the previous selection: the sources change.
  const ResolveOutcome second = m.resolve(*first.document);
  ASSERT_TRUE(second.document);
  EXPECT_EQ(second.document->selected.node->source, "previousSelected");
  EXPECT_EQ(second.document->selected.npm->source, "previousSelected");
  EXPECT_EQ(second.document->selected.adapter->source, "previousSelected");
  EXPECT_EQ(second.document->selected.node->path, first.document->selected.node->path);

  const ResolveOutcome third = m.resolve(*second.document);
  EXPECT_EQ(third.status.state, ToolchainState::Ready);
  EXPECT_FALSE(third.document.has_value());

  // The same selection without a check time is recorded again; so is a new version at the same
  // path.
  ToolchainDocument undated = *second.document;
  undated.last_resolved_at.reset();
  const ResolveOutcome dated = m.resolve(undated);
  ASSERT_TRUE(dated.document);
  EXPECT_EQ(dated.document->selected, undated.selected);
  EXPECT_TRUE(dated.document->last_resolved_at.has_value());

  m.add_node({"v22.2.0"});
  const ResolveOutcome upgraded = m.resolve(*second.document);
  ASSERT_TRUE(upgraded.document);
  EXPECT_EQ(upgraded.document->selected.node->version, "22.2.0");
}

TEST(Resolve, AStoreWarningComesFirstAndWithoutNodeNothingElseIsSearched) {
  Machine m;
  // npm and an adapter exist, but without a Node.js they are neither run nor reported.
  m.add_npm();
  m.add_prefix_adapter();
  make_adapter(m.tmp / "bin/halvex-adapter.js", adapter_reply("0.1.8"));
  ToolchainDocument document;
  document.overrides.npm = (m.tmp / "bin/npm").native();

  const ResolveOutcome outcome = m.resolve(document, "toolchain.json 无法解析");
  const ToolchainStatus& status = outcome.status;
  EXPECT_EQ(status.state, ToolchainState::NodeMissing);
  const std::vector<ToolchainIssue> expected = {
      ToolchainIssue{IssueCode::ToolchainStore, "toolchain.json 无法解析", std::nullopt,
                     "可在设置中恢复自动检测"},
      issue(IssueCode::NodeNotFound,
            "未在任何已知位置发现 Node.js（PATH、注册表、版本管理器与常见目录均未命中）",
            ToolKind::Node, "安装 Node.js 20+，或点击「选择 Node」手动指定"),
  };
  EXPECT_EQ(lines(status.issues), lines(expected));
  EXPECT_EQ(status.npm, (ToolStatusEntry{ToolchainState::NpmMissing, std::nullopt, std::nullopt,
                                         std::nullopt, true}));
  EXPECT_EQ(status.adapter, (AdapterStatusEntry{ToolchainState::AdapterMissing, std::nullopt,
                                                std::nullopt, std::nullopt, std::nullopt, false}));
  EXPECT_EQ(status.summary, "Node.js 未就绪 · npm 未就绪 · Adapter 未安装");
  EXPECT_FALSE(outcome.resolved);
  EXPECT_FALSE(outcome.document.has_value());
}

TEST(Resolve, AProtectedStoreIsReportedOverAReadyToolchainThatStillProposesItsDocument) {
  Machine m;
  m.make_ready();
  const ResolveOutcome outcome = m.resolve(ToolchainDocument{}, "坏文件", true);
  EXPECT_EQ(outcome.status.state, ToolchainState::StoreInvalid);
  EXPECT_EQ(outcome.status.node->state, ToolchainState::Ready);
  EXPECT_EQ(outcome.status.npm->state, ToolchainState::Ready);
  EXPECT_EQ(outcome.status.adapter->state, ToolchainState::Ready);
  EXPECT_TRUE(outcome.resolved);
  EXPECT_TRUE(outcome.document.has_value());
}

TEST(Resolve, TheAdapterIsSearchedWhenNpmFailsButNoChainIsKept) {
  Machine m;
  m.add_node();
  m.add_npm({.version_exit = 1});
  // A launcher on PATH that links to an adapter's script elsewhere.
  const fs::path script = make_adapter(m.tmp / "pkg/dist/cli.js", adapter_reply("0.1.8"));
  make_link(script, m.tmp / "bin/halvex-adapter");

  const ResolveOutcome outcome = m.resolve(ToolchainDocument{});
  const ToolchainStatus& status = outcome.status;
  EXPECT_EQ(status.state, ToolchainState::NpmMissing);
  EXPECT_EQ(issues_of(status, ToolKind::Npm),
            lines({issue(IssueCode::NpmValidationFailed,
                         "npm 候选 " + masked(m, m.npm_cli()) +
                             " 验证失败: npm --version 失败（退出码 1）",
                         ToolKind::Npm, std::nullopt),
                   issue(IssueCode::NpmNotFound, "未找到与选定 Node 同安装族的 npm", ToolKind::Npm,
                         "修复 Node 安装，或点击「选择 npm」手动指定")}));
  EXPECT_EQ(status.adapter, (AdapterStatusEntry{ToolchainState::Ready, script.native(),
                                                (m.tmp / "bin/halvex-adapter").native(), "0.1.8",
                                                "processPath", false}));
  EXPECT_EQ(status.summary, "Node.js 22.1.0 · npm 未就绪 · Adapter 0.1.8");
  EXPECT_FALSE(outcome.resolved);
  EXPECT_FALSE(outcome.document.has_value());
}

TEST(Resolve, AFailingNpmOverrideStopsTheSearchBeforeAGoodSibling) {
  Machine m;
  m.make_ready();
  const fs::path picked = make_fake_npm(m.tmp / "picked/npm", {.version_exit = 3});
  ToolchainDocument document;
  document.overrides.npm = picked.native();

  const ResolveOutcome outcome = m.resolve(document);
  EXPECT_EQ(outcome.status.state, ToolchainState::InvalidOverride);
  EXPECT_EQ(outcome.status.npm, (ToolStatusEntry{ToolchainState::InvalidOverride, std::nullopt,
                                                 std::nullopt, std::nullopt, true}));
  EXPECT_EQ(
      issues_of(outcome.status, ToolKind::Npm),
      lines({issue(IssueCode::NpmValidationFailed,
                   "npm 候选 " + picked.native() + " 验证失败: npm --version 失败（退出码 3）",
                   ToolKind::Npm, std::nullopt),
             issue(IssueCode::ToolchainOverrideInvalid, "手动指定的 npm 路径不可用", ToolKind::Npm,
                   "重新选择，或在设置中恢复自动检测")}));
  EXPECT_FALSE(outcome.resolved);
}

TEST(Resolve, NpmFoundThroughALinkShowsTheLinkAndRecordsTheScript) {
  Machine m;
  m.add_node();
  // No npm beside the node: the one on PATH links to a script in another tree.
  const fs::path cli = m.tmp / "other/lib/node_modules/npm/bin/npm-cli.js";
  make_fake_npm(cli, {.prefix_out = m.prefix().native()}, 0644);
  make_link(cli, m.tmp / "bin/npm");
  m.add_prefix_adapter();

  const ResolveOutcome outcome = m.resolve(ToolchainDocument{});
  ASSERT_EQ(outcome.status.state, ToolchainState::Ready);
  EXPECT_EQ(outcome.status.npm->path, (m.tmp / "bin/npm").native());
  EXPECT_EQ(outcome.resolved->npm.cli, cli);
  ASSERT_TRUE(outcome.document);
  EXPECT_EQ(outcome.document->selected.npm, (SelectedTool{cli.native(), "10.2.4", "processPath"}));
}

TEST(Resolve, ARelativePathHitIsRecordedAsAnAbsolutePath) {
  Machine m;
  m.make_ready();
  make_fake_node(m.tmp / "rel/node");
  make_fake_npm(m.tmp / "lib/node_modules/npm/bin/npm-cli.js", {.prefix_out = m.prefix().native()},
                0644);
  m.env.discovery.host.set("PATH", "rel");
  // The program never changes its working directory; the snapshot names the same one.
  test_support::WorkingDirectory cwd(m.tmp.path());

  const ResolveOutcome outcome = m.resolve(ToolchainDocument{});
  ASSERT_EQ(outcome.status.node->state, ToolchainState::Ready);
  EXPECT_EQ(outcome.status.node->path, "rel/node");
  ASSERT_TRUE(outcome.document);
  EXPECT_EQ(outcome.document->selected.node->path, (m.tmp / "rel/node").native());
  EXPECT_TRUE(fs::path(outcome.document->selected.npm->path).is_absolute());

  // Started from elsewhere, the recorded path still names the same Node.js.
  test_support::WorkingDirectory elsewhere(m.tmp / "home");
  m.env.discovery.host.cwd = m.tmp / "home";
  m.env.discovery.host.set("PATH", "");
  const ResolveOutcome again = m.resolve(*outcome.document);
  EXPECT_EQ(again.status.node->source, "previousSelected");
  EXPECT_EQ(again.status.node->state, ToolchainState::Ready);
}

TEST(Resolve, AStoredPathHoldingANulNamesNoFile) {
  Machine m;
  m.make_ready();
  const fs::path elsewhere = make_fake_node(m.tmp / "picked/node", {"v20.0.0"});
  ToolchainDocument document;
  // Cut at the NUL, these would name working tools.
  document.overrides.node = elsewhere.native() + std::string(1, '\0') + "x";
  document.overrides.npm = m.npm_cli().native() + std::string(1, '\0');

  const ResolveOutcome outcome = m.resolve(document);
  EXPECT_EQ(outcome.status.state, ToolchainState::Ready);
  EXPECT_EQ(outcome.status.node, (ToolStatusEntry{ToolchainState::Ready, masked(m, m.node()),
                                                  "22.1.0", "processPath", false}));
  EXPECT_EQ(outcome.status.npm->source, "siblingOfNode");
  EXPECT_EQ(lines(outcome.status.issues), std::vector<std::string>{});
}

// What the adapter's part of a resolution must give on one machine.
struct AdapterExpect {
  ToolchainState state;
  AdapterStatusEntry entry;
  std::vector<ToolchainIssue> issues;
};

TEST(Resolve, AdapterCandidatesAndTheirIssues) {
  using enum ToolchainState;
  struct Case {
    const char* name;
    std::function<AdapterExpect(Machine&, ToolchainDocument&)> arrange;
  };
  const AdapterStatusEntry missing{AdapterMissing, std::nullopt, std::nullopt,
                                   std::nullopt,   std::nullopt, false};
  const Case cases[] = {
      {"a launcher without extension that is a script of its own does not stop the search",
       [](Machine& m, ToolchainDocument& document) {
         m.add_prefix_adapter();
         const fs::path own = m.tmp / "picked/halvex-adapter";
         fs::create_directories(own.parent_path());
         write_file(own, "#!/bin/sh\necho hi\n", 0755);
         document.overrides.adapter = own.native();
         return AdapterExpect{
             Ready,
             {Ready, masked(m, m.prefix_script()), std::nullopt, "0.1.8", "npmGlobalPrefix", false},
             {issue(IssueCode::AdapterValidationFailed,
                    "launcher " + own.native() + " 无法反查实际脚本", ToolKind::Adapter,
                    std::nullopt)}};
       }},
      {"adapters outside the range give one issue each, then the summing one",
       [missing](Machine& m, ToolchainDocument&) {
         m.add_prefix_adapter("0.2.3");
         const fs::path old =
             make_adapter(m.tmp / "bin/halvex-adapter.d/cli.js", adapter_reply("0.1.2"));
         make_link(old, m.tmp / "bin/halvex-adapter");
         AdapterStatusEntry entry = missing;
         entry.state = AdapterIncompatible;
         return AdapterExpect{
             AdapterIncompatible,
             entry,
             {issue(IssueCode::AdapterIncompatible,
                    "Adapter 候选 " + masked(m, m.prefix_script()) +
                        " 验证失败: Adapter 0.2.3 不在兼容范围 >=0.1.6 <0.2.0 内",
                    ToolKind::Adapter, "一键升级 Adapter 或选择其他版本"),
              issue(IssueCode::AdapterIncompatible,
                    "Adapter 候选 " + old.native() +
                        " 验证失败: Adapter 0.1.2 不在兼容范围 >=0.1.6 <0.2.0 内",
                    ToolKind::Adapter, "一键升级 Adapter 或选择其他版本"),
              issue(IssueCode::AdapterIncompatible, "发现的 Adapter 均与 Desktop 兼容范围不匹配",
                    ToolKind::Adapter, "一键升级或选择其他版本")}};
       }},
      {"a broken HALVEX_ADAPTER_BIN stops the search; without a document override it is missing",
       [missing](Machine& m, ToolchainDocument&) {
         m.add_prefix_adapter();
         const fs::path bin = make_adapter(m.tmp / "dev/cli.js", "not json");
         m.env.discovery.host.set("HALVEX_ADAPTER_BIN", bin.native());
         return AdapterExpect{
             AdapterMissing,
             missing,
             {issue(IssueCode::AdapterValidationFailed,
                    "Adapter 候选 " + bin.native() +
                        " 验证失败: JSON 输出无效: expected ident at line 1 column 2",
                    ToolKind::Adapter, std::nullopt),
              issue(IssueCode::AdapterNotFound, "Adapter 候选均未通过验证", ToolKind::Adapter,
                    "点击「连接」时将提示通过 npm 一键安装")}};
       }},
      {"a broken document override is an invalid override",
       [](Machine& m, ToolchainDocument& document) {
         m.add_prefix_adapter();
         const fs::path picked = make_adapter(m.tmp / "picked/cli.js", R"({"ok":false})");
         document.overrides.adapter = picked.native();
         return AdapterExpect{
             InvalidOverride,
             {InvalidOverride, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
             {issue(IssueCode::AdapterValidationFailed,
                    "Adapter 候选 " + picked.native() + " 验证失败: ok != true", ToolKind::Adapter,
                    std::nullopt),
              issue(IssueCode::ToolchainOverrideInvalid, "手动指定的 Adapter 路径不可用",
                    ToolKind::Adapter, "重新选择，或在设置中恢复自动检测")}};
       }},
      {"a command shim as the override runs the script it names",
       [](Machine& m, ToolchainDocument& document) {
         const fs::path script = make_adapter(m.tmp / "shim/real/cli.js", adapter_reply("0.1.9"));
         const fs::path shim = m.tmp / "shim/halvex-adapter.cmd";
         write_file(shim, "@ECHO off\r\n\"%~dp0/real/cli.js\" %*\r\n");
         document.overrides.adapter = shim.native();
         return AdapterExpect{
             Ready, {Ready, script.native(), shim.native(), "0.1.9", "override", true}, {}};
       }},
      {"nothing anywhere",
       [missing](Machine&, ToolchainDocument&) {
         return AdapterExpect{AdapterMissing,
                              missing,
                              {issue(IssueCode::AdapterNotFound,
                                     "未发现 @halvex/adapter（npm 全局目录与 PATH 均未命中）",
                                     ToolKind::Adapter, "点击「连接」时将提示通过 npm 一键安装")}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.add_node();
    m.add_npm();
    ToolchainDocument document;
    const AdapterExpect want = c.arrange(m, document);
    const ResolveOutcome outcome = m.resolve(document);
    EXPECT_EQ(outcome.status.state, want.state);
    EXPECT_EQ(outcome.status.adapter, want.entry);
    EXPECT_EQ(issues_of(outcome.status, ToolKind::Adapter), lines(want.issues));
    ASSERT_TRUE(outcome.resolved);
    EXPECT_EQ(outcome.resolved->adapter.has_value(), want.state == Ready);
  }
}

TEST(Resolve, TheEmergencyOutcomeCarriesTheFailureAlone) {
  const ResolveOutcome outcome = emergency_outcome("线程池已停止");
  const ToolchainStatus& status = outcome.status;
  EXPECT_EQ(status.state, ToolchainState::Checking);
  EXPECT_EQ(status.mode, ToolchainMode::Auto);
  EXPECT_EQ(status.summary, "工具链解析异常: 线程池已停止");
  EXPECT_EQ(status.node, std::nullopt);
  EXPECT_EQ(status.npm, std::nullopt);
  EXPECT_EQ(status.adapter, std::nullopt);
  EXPECT_EQ(lines(status.issues), lines({ToolchainIssue{IssueCode::Internal, "线程池已停止",
                                                        std::nullopt, "请重试或查看日志"}}));
  EXPECT_FALSE(outcome.resolved);
  EXPECT_FALSE(outcome.document.has_value());
}

}  // namespace
}  // namespace halvex_lib::toolchain
