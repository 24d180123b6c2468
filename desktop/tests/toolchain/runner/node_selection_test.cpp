#include "toolchain/node_selection.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::make_fake_node;
using test_support::TempDir;

// A fake machine whose PATH holds only the test's directory and with no common directories, so
// the machine's own node stays out of the choice.
struct PathMachine {
  TempDir tmp;
  discovery::DiscoveryEnv env;

  PathMachine() {
    env.host.home = tmp / "home";
    env.host.cwd = tmp.path();
    env.host.set("PATH", (tmp / "bin").native());
    env.common_directories.clear();
  }

  NodePick pick(const ToolchainDocument& document, std::vector<ToolchainIssue>& issues) const {
    return pick_node(document, issues, env, node_validator(env.host, {5s, {}}));
  }
};

TEST(PickNodeEndToEnd, AFailingOverrideBesideAGoodPathNodeIsAnInvalidOverride) {
  PathMachine m;
  const auto override_node = make_fake_node(m.tmp / "picked/node", {"v22.1.0", 1});
  make_fake_node(m.tmp / "bin/node", {"v22.1.0"});
  ToolchainDocument document;
  document.overrides.node = override_node.native();

  std::vector<ToolchainIssue> issues;
  const NodePick pick = m.pick(document, issues);
  EXPECT_EQ(pick.state, ToolchainState::InvalidOverride);
  EXPECT_EQ(pick.validated, std::nullopt);
  EXPECT_EQ(pick.entry, (ToolStatusEntry{ToolchainState::InvalidOverride, std::nullopt,
                                         std::nullopt, std::nullopt, true}));
  const std::vector<ToolchainIssue> expected = {
      issue(IssueCode::NodeValidationFailed,
            "候选 " + override_node.native() + " 验证失败: 退出码 1", ToolKind::Node, std::nullopt),
      issue(IssueCode::ToolchainOverrideInvalid, "手动指定的 Node 路径不可用", ToolKind::Node,
            "重新选择，或在设置中恢复自动检测"),
      issue(IssueCode::NodeNotFound, "已检查 2 个候选，均未通过 Node.js 验证", ToolKind::Node,
            "安装 Node.js 20+，或点击「选择 Node」手动指定"),
  };
  EXPECT_EQ(issues, expected);
}

TEST(PickNodeEndToEnd, AnOldPathNodeGivesWayToNvmWithAnIssue) {
  PathMachine m;
  const auto old_node = make_fake_node(m.tmp / "bin/node", {"v18.19.0"});
  const auto nvm_node =
      make_fake_node(m.tmp / "home/.nvm/versions/node/v22.1.0/bin/node", {"v22.1.0"});

  std::vector<ToolchainIssue> issues;
  const NodePick pick = m.pick(ToolchainDocument{}, issues);
  EXPECT_EQ(pick.state, ToolchainState::Ready);
  ASSERT_TRUE(pick.validated.has_value());
  EXPECT_EQ(pick.validated->path, nvm_node);
  EXPECT_EQ(pick.validated->source, "versionManager");
  EXPECT_EQ(pick.validated->version.to_string(), "22.1.0");
  EXPECT_EQ(pick.entry,
            (ToolStatusEntry{ToolchainState::Ready, "<HOME>/.nvm/versions/node/v22.1.0/bin/node",
                             "22.1.0", "versionManager", false}));
  EXPECT_EQ(issues, (std::vector<ToolchainIssue>{
                        issue(IssueCode::NodeIncompatible,
                              "候选 " + old_node.native() + " 的 Node.js 版本 18.19.0 低于 20",
                              ToolKind::Node, "切换或选择 Node 20+ 版本")}));
}

}  // namespace
}  // namespace halvex_lib::toolchain
