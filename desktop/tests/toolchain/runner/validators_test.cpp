/*
 * Checks how candidate paths for node, npm and the adapter are judged by running them, and which
 * reason a refused one gets. Most tests are tables: each case builds fake programs in a temporary
 * directory, names the outcome it expects as an Expect, and passes through check(), which compares
 * success or the reason's kind and text. The same Expect selects the time-out through
 * limits_for(), so only cases marked as hanging run with the short one. Successful results are
 * then compared field by field. The RealToolchain tests at the end repeat the main paths with the
 * node and npm found on PATH.
 */
#include "toolchain/validate/validators.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/discovery/cmd_shim.hpp"
#include "toolchain/validate/output_text.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeNode;
using test_support::FakeNpm;
using test_support::find_on_path;
using test_support::make_exe;
using test_support::make_fake_adapter;
using test_support::make_fake_node;
using test_support::make_fake_npm;
using test_support::make_file;
using test_support::make_link;
using test_support::TempDir;
using test_support::write_file;

// The process's own environment (the fakes need /bin/sh tools on PATH).
const HostEnv& host() {
  // The environment is read once, at the first call, and shared by reference, so later changes to
  // the process's variables do not show up here.
  static const HostEnv env = HostEnv::from_process();
  return env;
}

// A case whose fake hangs gets a short time-out, so the fake is killed quickly (the
// reason still names the program's 15 s); every other case gets a patient one, so a loaded
// machine never turns a slow start of a fake into a time-out.
const ValidationLimits kShort{300ms, {}};
const ValidationLimits kPatient{30s, {}};

// What a validation must give: a reason (whole text, or only its beginning when the rest is a
// reader's or the system's own message), or success.
struct Expect {
  // Empty means that the validation must succeed; the other members describing the refusal are
  // then not looked at.
  std::optional<std::string> reason;
  bool prefix_only = false;
  ReasonKind kind = ReasonKind::Failed;
  // The fake hangs: the case runs with the short time-out.
  bool hangs = false;
};

// Leaves reason empty, which check() takes as expected success.
Expect ok() {
  return {};
}
// The values follow the member order of Expect: reason, prefix_only, kind. Reordering the struct's
// members would break this and refused_starting().
Expect refused(std::string text, ReasonKind kind = ReasonKind::Failed) {
  return {std::move(text), false, kind};
}
// For messages whose tail comes from a parser. The kind stays Failed, and check() also demands
// that some text follows the given beginning.
Expect refused_starting(std::string text) {
  return {std::move(text), true};
}

// Works on a copy and changes only the time-out used, not the expected text.
// hanging(refused("验证超时（15 秒）")) still expects the 15 seconds in the message although the run is
// cut after 300 ms.
Expect hanging(Expect expect) {
  expect.hangs = true;
  return expect;
}

// Returns a reference to one of the two namespace constants, so the result outlives the Expect
// passed in.
const ValidationLimits& limits_for(const Expect& expect) {
  return expect.hangs ? kShort : kPatient;
}

// The ASSERT below leaves only this function, not the calling test. Callers therefore go on after
// a mismatch and must test the result themselves before reading its value.
template <class T>
void check(const Result<T, Reason>& result, const Expect& expect) {
  if (!expect.reason) {
    EXPECT_TRUE(result.has_value()) << result.error().text;
    return;
  }
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, expect.kind);
  if (expect.prefix_only) {
    EXPECT_TRUE(result.error().text.starts_with(*expect.reason)) << result.error().text;
    // The beginning alone is not enough: the detail that should follow it must be present.
    EXPECT_GT(result.error().text.size(), expect.reason->size()) << result.error().text;
  } else {
    EXPECT_EQ(result.error().text, *expect.reason);
  }
}

TEST(ValidateNodeCandidate, VersionOrTheReasonOfTheFirstFault) {
  struct Case {
    const char* name;
    // Gets the case's own empty directory, builds the candidate in it and returns its path. The
    // path may name nothing, as in the "missing" case.
    std::function<fs::path(const fs::path&)> make;
    Expect expect;
    // Compared only when the validation succeeds, so refused cases leave it empty.
    std::string version = {};
  };
  const Case cases[] = {
      {"an old version is still a version",
       [](const fs::path& d) { return make_fake_node(d / "node", {"v18.19.0"}); }, ok(), "18.19.0"},
      {"a release candidate",
       [](const fs::path& d) { return make_fake_node(d / "node", {"v20.0.0-rc.1"}); }, ok(),
       "20.0.0-rc.1"},
      {"exit code beats a good version line",
       [](const fs::path& d) {
         // The output alone would be accepted, so the expected reason shows that the exit code is
         // judged before the version text.
         return make_fake_node(d / "node", {"v22.1.0", 3});
       },
       refused("退出码 3")},
      {"a signal counts as -1",
       [](const fs::path& d) { return make_exe(d, "node", "#!/bin/sh\nkill -KILL $$\n"); },
       refused("退出码 -1")},
      {"not a version", [](const fs::path& d) { return make_fake_node(d / "node", {"node v20"}); },
       refused("输出不是有效版本号")},
      {"a hang is a time-out",
       [](const fs::path& d) {
         // The version and the exit code 0 would both pass; the third value makes the fake hang,
         // so only the time-out can decide.
         return make_fake_node(d / "node", {"v22.1.0", 0, true});
       },
       hanging(refused("验证超时（15 秒）"))},
      {"not executable", [](const fs::path& d) { return make_file(d / "node", 0644); },
       refused("无法启动: Permission denied")},
      {"missing", [](const fs::path& d) { return d / "node"; },
       refused("无法启动: No such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto result = validate_node_candidate(host(), c.make(dir.path()), limits_for(c.expect));
    check(result, c.expect);
    if (result) {
      // The leading v of the program's output is gone in the parsed form, while a pre-release part
      // stays: "v20.0.0-rc.1" becomes "20.0.0-rc.1".
      EXPECT_EQ(result->to_string(), c.version);
    }
  }
}

// Where an npm validation must land: the mode and the record's fields.
struct NpmExpect {
  std::optional<std::string> cli;       // relative to the case's directory
  std::optional<std::string> launcher;  // relative to the case's directory
  // The prefix expected from a FakeNpm with default settings; cases that set prefix_out and
  // succeed give their own.
  std::string prefix = "/opt/npm-prefix";
  // Tells whether a script lies outside the selected node's installation. It stays false for
  // launchers, even for wrap/npm, which is not under the node's usr directory.
  bool outside = false;
};

TEST(ValidateNpmCandidate, ChoosesTheModeAndReadsVersionThenPrefix) {
  struct Case {
    const char* name;
    // Builds the case under the directory; returns {node, candidate}.
    std::function<std::pair<fs::path, fs::path>(const fs::path&)> make;
    // A refusal needs no NpmExpect, because the loop stops at the reason before it compares any
    // field of the record.
    Expect expect;
    NpmExpect npm = {};
  };
  constexpr auto kCli = "lib/node_modules/npm/bin/npm-cli.js";
  // Lays out one installation under root, with node in bin and the npm script in lib, and returns
  // the node. Placing both under the same root is what makes the script count as belonging to that
  // node; cases that want an outside script take the node from elsewhere.
  const auto tree = [&](const fs::path& d, const char* root, FakeNpm fake = {}) {
    // An npm-cli.js that only a node can run (no execute bit).
    make_fake_npm(d / root / kCli, fake, 0644);
    return make_fake_node(d / root / "bin/node");
  };
  // Gives the wrapper the case's behaviour while the npm-cli.js in the tree keeps the defaults, so
  // a failure set in fake can only show up if the wrapper itself was run. The returned function
  // copies fake, since the parameter ends with this call, but refers to tree, which lives as long
  // as the table.
  const auto launcher = [&](FakeNpm fake) {
    return [fake, &tree](const fs::path& d) {
      const auto node = tree(d, "usr");
      return std::pair{node, make_fake_npm(d / "wrap/npm", fake)};
    };
  };
  const Case cases[] = {
      {"a link named npm to npm-cli.js runs the script under node",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         // The target is relative to the link's directory: from usr/bin it leads to
         // usr/lib/node_modules/npm/bin/npm-cli.js. The link's own name has no .js, so the mode
         // must come from what it points to.
         make_link("../lib/node_modules/npm/bin/npm-cli.js", d / "usr/bin/npm");
         return std::pair{node, d / "usr/bin/npm"};
       },
       ok(), NpmExpect{"usr/lib/node_modules/npm/bin/npm-cli.js", std::nullopt}},
      {"a wrapper without extension is run directly", launcher({}), ok(),
       NpmExpect{std::nullopt, "wrap/npm"}},
      {"npm-cli.js of another installation is valid but outside the node's tree",
       [&](const fs::path& d) {
         tree(d, "opt/node-18");
         // The node that tree() made in opt/node-18 is ignored. The selected one sits in
         // usr/local/bin, so the script belongs to a different installation, which is flagged but
         // not refused.
         return std::pair{make_fake_node(d / "usr/local/bin/node"), d / "opt/node-18" / kCli};
       },
       ok(),
       NpmExpect{"opt/node-18/lib/node_modules/npm/bin/npm-cli.js", std::nullopt, "/opt/npm-prefix",
                 true}},
      {"a sibling directory whose name extends the root is outside",
       [&](const fs::path& d) {
         tree(d, "opt/node2");
         // As plain text "opt/node2" begins with "opt/node", so comparing strings would put the
         // script inside the node's tree. The paths must be compared by whole components.
         return std::pair{make_fake_node(d / "opt/node/bin/node"), d / "opt/node2" / kCli};
       },
       ok(),
       NpmExpect{"opt/node2/lib/node_modules/npm/bin/npm-cli.js", std::nullopt, "/opt/npm-prefix",
                 true}},
      {"a command shim runs the script it names",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         // The shim's %~dp0 stands for its own directory, win, so this is the file it names. The
         // x.js in the REM line and the node.exe token must not be taken for the script.
         make_fake_npm(d / "win/node_modules/npm/bin/npm-cli.js", {}, 0644);
         write_file(d / "win/npm.cmd",
                    "@ECHO off\r\nREM x.js\r\n\"%~dp0\\node.exe\"  "
                    "\"%~dp0/node_modules/npm/bin/npm-cli.js\" %*\r\n");
         return std::pair{node, d / "win/npm.cmd"};
       },
       ok(),
       NpmExpect{"win/node_modules/npm/bin/npm-cli.js", std::nullopt, "/opt/npm-prefix", true}},
      {"a command shim without a script token is run directly",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         // The fake is a working program under a .cmd name, so it can answer both queries when run
         // directly.
         return std::pair{node, make_fake_npm(d / "win/npm.cmd", {})};
       },
       ok(), NpmExpect{std::nullopt, "win/npm.cmd"}},
      {"a command shim whose script is missing is run directly",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         const auto shim = make_fake_npm(d / "win/npm.bat", {});
         // Appends the script token as a shell comment, so the file still runs as before. Mode
         // 0755 keeps it executable, which the direct run needs.
         write_file(shim, *test_support::read_file(shim) + "# %~dp0/missing.js\n", 0755);
         return std::pair{node, shim};
       },
       ok(), NpmExpect{std::nullopt, "win/npm.bat"}},
      {"a command shim too large to be one is run directly",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         // The script named by the shim exists here, so only the shim's size can keep it from
         // being chosen. Without this file the case would pass for the same reason as the missing
         // script above.
         make_fake_npm(d / "win/node_modules/npm/bin/npm-cli.js", {}, 0644);
         const auto shim = make_fake_npm(d / "win/npm.cmd", {});
         // The padding alone is as long as the cap, so the whole file exceeds it and the script
         // token lies beyond it.
         write_file(shim,
                    *test_support::read_file(shim) + "# " +
                        std::string(discovery::kCmdShimFileCap, ' ') +
                        "%~dp0/node_modules/npm/bin/npm-cli.js\n",
                    0755);
         return std::pair{node, shim};
       },
       ok(), NpmExpect{std::nullopt, "win/npm.cmd"}},
      {"the extension is compared exactly",
       [&](const fs::path& d) {
         const auto node = tree(d, "usr");
         // The file name differs from npm-cli.js only in the case of its extension, so it must
         // count as a launcher; it is run directly and not handed to node.
         return std::pair{node, make_fake_npm(d / "x/npm-cli.JS", {})};
       },
       ok(), NpmExpect{std::nullopt, "x/npm-cli.JS"}},
      {"the prefix is trimmed", launcher({.prefix_out = " \t/opt/p q \r\n"}), ok(),
       NpmExpect{std::nullopt, "wrap/npm", "/opt/p q"}},
      {"a prefix of only a line break", launcher({.prefix_out = "\n"}),
       refused("无法获取 npm 全局 prefix")},
      {"a prefix of blanks only", launcher({.prefix_out = " \u3000 \n"}),
       refused("无法获取 npm 全局 prefix")},
      {"a prefix query that fails", launcher({.prefix_exit = 1}),
       refused("无法获取 npm 全局 prefix")},
      {"a prefix query that hangs", launcher({.prefix_hangs = true}),
       hanging(refused("无法获取 npm 全局 prefix"))},
      {"a version query that fails", launcher({.version_exit = 2}),
       refused("npm --version 失败（退出码 2）")},
      {"a version that is not one", launcher({.version_out = "ten\n"}),
       refused("npm 版本输出无效")},
      {"a version query that hangs", launcher({.version_hangs = true}),
       hanging(refused("验证超时（15 秒）"))},
      {"a launcher that cannot start",
       [&](const fs::path& d) {
         // Without the execute bit the wrapper cannot be started directly. The same mode does no
         // harm to an npm-cli.js, which node only reads.
         return std::pair{tree(d, "usr"), make_fake_npm(d / "wrap/npm", {}, 0644)};
       },
       refused("无法启动 npm launcher: Permission denied")},
      {"a script whose node cannot start",
       [&](const fs::path& d) {
         // Called only for the script it creates; the returned node is dropped in favour of a path
         // that does not exist. The reason must name the node run, unlike the launcher wording in
         // the case above.
         tree(d, "usr");
         return std::pair{d / "missing/node", d / "usr" / kCli};
       },
       refused("无法用选定 Node 运行 npm-cli.js: No such file or directory")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto [node, candidate] = c.make(dir.path());
    const auto result = validate_npm_candidate(host(), node, candidate, limits_for(c.expect));
    check(result, c.expect);
    if (!result) continue;
    EXPECT_EQ(result->version.to_string(), "10.2.4");
    EXPECT_EQ(result->prefix, c.npm.prefix);
    // The validator leaves source empty.
    EXPECT_EQ(result->source, "");
    EXPECT_EQ(result->cli_outside_node_tree, c.npm.outside);
    // These two must hold before the optionals are read below. A failure here ends the whole test,
    // so the remaining cases do not run.
    ASSERT_EQ(result->cli.has_value(), c.npm.cli.has_value());
    ASSERT_EQ(result->launcher.has_value(), c.npm.launcher.has_value());
    if (c.npm.cli) {
      // Compares the files themselves and not the spelling of their paths, so a path that went
      // through a link still matches.
      EXPECT_TRUE(fs::equivalent(*result->cli, dir / *c.npm.cli));
    }
    if (c.npm.launcher) {
      EXPECT_TRUE(fs::equivalent(*result->launcher, dir / *c.npm.launcher));
    }
  }
}

// Puts data into the reply unescaped and unchecked, so cases can pass arrays or broken text.
// reply("{}") gives {"ok":true,"data":{}}.
std::string reply(std::string_view data) {
  return R"({"ok":true,"data":)" + std::string(data) + "}";
}

TEST(ValidateAdapterScript, AcceptsOnlyAnExactReplyInRange) {
  struct Case {
    const char* name;
    std::string reply;
    // Out-of-range versions carry a kind of their own, so callers can tell them from other
    // refusals without reading the text.
    Expect expect;
    int exit_code = 0;
  };
  // Only the name member, without braces, so cases can add further members after it: "{" + named +
  // "}" is an object that lacks a version.
  const std::string named = R"("name":"@halvex/adapter")";
  // The 20,000 brackets are balanced and form valid JSON by its grammar, so the refusal expected
  // for them rests on the nesting depth.
  const std::string nested = std::string(10000, '[') + std::string(10000, ']');
  // A wrong name is reported before a missing or out-of-range version: the package named 兼容范围 has
  // version 0.2.0 and is still refused for its name. Version 0.1.7-beta.1 lies between the bounds
  // but is out of range as a pre-release. A bad byte inside a string becomes U+FFFD in the
  // message, whereas one outside strings makes the JSON invalid.
  const Case cases[] = {
      {"the lowest supported version", reply("{" + named + R"(,"version":"0.1.6"})"), ok()},
      {"blanks around the reply and members beyond",
       "\n  " + reply("{" + named + R"(,"version":"0.1.99","extra":[1]})") + "\r\n\t", ok()},
      {"build metadata", reply("{" + named + R"(,"version":"0.1.7+build.5"})"), ok()},
      {"above the range", reply("{" + named + R"(,"version":"0.2.0"})"),
       refused("Adapter 0.2.0 不在兼容范围 >=0.1.6 <0.2.0 内", ReasonKind::OutOfRange)},
      {"a pre-release inside the bounds", reply("{" + named + R"(,"version":"0.1.7-beta.1"})"),
       refused("Adapter 0.1.7-beta.1 不在兼容范围 >=0.1.6 <0.2.0 内", ReasonKind::OutOfRange)},
      {"below the range", reply("{" + named + R"(,"version":"0.1.5"})"),
       refused("Adapter 0.1.5 不在兼容范围 >=0.1.6 <0.2.0 内", ReasonKind::OutOfRange)},
      {"ok as a string", R"({"ok":"true","data":{)" + named + R"(,"version":"0.1.6"}})",
       refused("ok != true")},
      {"ok missing", R"({"data":{)" + named + R"(,"version":"0.1.6"}})", refused("ok != true")},
      {"a reply that is not an object", R"("ok")", refused("ok != true")},
      {"no data", R"({"ok":true})", refused("包名不匹配: ")},
      {"data an array", reply(R"(["@halvex/adapter"])"), refused("包名不匹配: ")},
      {"a name that is not a string", reply(R"({"name":7,"version":"0.1.6"})"),
       refused("包名不匹配: ")},
      {"another package", reply(R"({"name":"other","version":"0.1.6"})"),
       refused("包名不匹配: other")},
      // A name quoting the range's wording is still a wrong package, not an incompatible one.
      {"a name that reads like the range refusal",
       reply(R"({"name":"兼容范围","version":"0.2.0"})"), refused("包名不匹配: 兼容范围")},
      {"a name that is not UTF-8", reply("{\"name\":\"\xff\"}"),
       refused("包名不匹配: \xEF\xBF\xBD")},
      {"no version", reply("{" + named + "}"), refused("缺少 version 字段")},
      {"a version that is a number", reply("{" + named + R"(,"version":16})"),
       refused("缺少 version 字段")},
      {"a version with a v", reply("{" + named + R"(,"version":"v0.1.7"})"),
       refused_starting("版本号无效: ")},
      {"a log line before the reply", "starting\n" + reply("{" + named + R"(,"version":"0.1.6"})"),
       refused_starting("JSON 输出无效: ")},
      {"a second document after the reply", reply("{" + named + R"(,"version":"0.1.6"})") + "\n{}",
       refused_starting("JSON 输出无效: ")},
      {"an empty reply", "", refused_starting("JSON 输出无效: ")},
      {"1 MiB of reply, cut at the cap", "[" + std::string(1 << 20, ' ') + "1]",
       refused_starting("JSON 输出无效: ")},
      {"invalid UTF-8 outside strings", "\xff" + reply("{}"), refused_starting("JSON 输出无效: ")},
      {"10,000 nested arrays", nested, refused_starting("JSON 输出无效: ")},
      {"a good reply with a failing exit", reply("{" + named + R"(,"version":"0.1.6"})"),
       refused("退出码 1"), 1},
  };
  TempDir dir;
  const auto node = make_fake_node(dir / "bin/node");
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary directory, so the running index gives each script its own: 0,
    // 1, 2 and so on.
    const auto script = make_fake_adapter(dir / std::to_string(index++), c.reply, c.exit_code);
    const auto result = validate_adapter_script(host(), node, script, limits_for(c.expect));
    check(result, c.expect);
    if (result) {
      // The script path is reported exactly as it was passed in.
      EXPECT_EQ(result->script, script);
      EXPECT_EQ(result->source, "");
      EXPECT_EQ(result->launcher, std::nullopt);
    }
  }
}

TEST(ValidateAdapterScript, ChecksTheFileBeforeRunningAndReportsRunFaults) {
  TempDir dir;
  const auto node = make_fake_node(dir / "bin/node");
  const auto good = make_fake_adapter(
      dir / "good", R"({"ok":true,"data":{"name":"@halvex/adapter","version":"0.1.8"}})");
  // A log of the node's runs proves that a missing script runs nothing.
  const auto logging_node = make_exe(
      dir.path(), "logging-node", "#!/bin/sh\necho run >> \"${0%/*}/runs\"\nexec /bin/sh \"$@\"\n");
  // This path exists, so a mere existence test would accept it; a directory must get the same
  // reason as a missing file.
  fs::create_directories(dir / "a-dir");
  struct Case {
    const char* name;
    fs::path node;
    fs::path script;
    Expect expect;
  };
  // Sleeps far longer than the short time-out, so the run cannot end by itself first. exec
  // replaces the shell, which leaves a single process to kill.
  const auto hang = make_exe(dir / "good", "hang.js", "exec sleep 60\n");
  const Case cases[] = {
      {"the script is missing", logging_node, dir / "missing.js", refused("文件不存在")},
      {"the script is a directory", logging_node, dir / "a-dir", refused("文件不存在")},
      {"node cannot start", dir / "no-node", good, refused("无法启动: No such file or directory")},
      {"the adapter hangs", node, hang, hanging(refused("验证超时（15 秒）"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(validate_adapter_script(host(), c.node, c.script, limits_for(c.expect)), c.expect);
  }
  // Must come before the run below, which creates this file. Only the first two cases use the
  // logging node, so its absence shows that neither of them started it.
  EXPECT_FALSE(fs::exists(dir / "runs"));
  // The counterpart to the check above: with a good script the same node does write its log, so
  // the missing log was not caused by a node that never logs.
  const auto valid = validate_adapter_script(host(), logging_node, good, kPatient);
  ASSERT_TRUE(valid.has_value()) << valid.error().text;
  EXPECT_EQ(valid->version.to_string(), "0.1.8");
  EXPECT_TRUE(fs::exists(dir / "runs"));
}

// The minimum for Node.js looks at the major number only, so 20.0.0-rc.1 passes although it sorts
// before 20.0.0. The adapter's range is stricter about pre-releases. A node that fails its own
// validation keeps that reason instead of getting the one about the minimum.
TEST(ValidateCandidateBlocking, NodeMustBeTwentyAndOthersPassTheirReasonOn) {
  TempDir dir;
  // Handed to every case as the node already selected. Node cases judge their own candidate
  // instead, and the npm case relies on the script placed in this node's tree.
  const auto node = make_fake_node(dir / "node22/bin/node");
  make_fake_npm(dir / "node22/lib/node_modules/npm/bin/npm-cli.js", {}, 0644);
  struct Case {
    const char* name;
    ToolKind kind;
    // All cases build in the same directory, so each needs a file name of its own.
    std::function<fs::path(const fs::path&)> make;
    Expect expect;
  };
  const Case cases[] = {
      {"Node.js 18", ToolKind::Node,
       [](const fs::path& d) { return make_fake_node(d / "n18", {"v18.19.0"}); },
       refused("Node.js 18.19.0 低于最低要求 20（设计方案 §2.2）")},
      {"Node.js 19.9", ToolKind::Node,
       [](const fs::path& d) { return make_fake_node(d / "n19", {"v19.9.0"}); },
       refused("Node.js 19.9.0 低于最低要求 20（设计方案 §2.2）")},
      {"Node.js 20.0.0", ToolKind::Node,
       [](const fs::path& d) { return make_fake_node(d / "n20", {"v20.0.0"}); }, ok()},
      {"Node.js 20 release candidate", ToolKind::Node,
       [](const fs::path& d) { return make_fake_node(d / "n20rc", {"v20.0.0-rc.1"}); }, ok()},
      {"a broken Node.js", ToolKind::Node,
       [](const fs::path& d) {
         return make_fake_node(d / "nx", {"v22.1.0", 1});
       },
       refused("退出码 1")},
      {"npm under the chain's node", ToolKind::Npm,
       [](const fs::path& d) { return d / "node22/lib/node_modules/npm/bin/npm-cli.js"; }, ok()},
      {"an npm without a prefix", ToolKind::Npm,
       [](const fs::path& d) { return make_fake_npm(d / "npm", {.prefix_out = ""}); },
       refused("无法获取 npm 全局 prefix")},
      {"an adapter in range", ToolKind::Adapter,
       [](const fs::path& d) {
         return make_fake_adapter(
             d / "a1", R"({"ok":true,"data":{"name":"@halvex/adapter","version":"0.1.6"}})");
       },
       ok()},
      {"an adapter out of range keeps its kind", ToolKind::Adapter,
       [](const fs::path& d) {
         return make_fake_adapter(
             d / "a2", R"({"ok":true,"data":{"name":"@halvex/adapter","version":"0.3.0"}})");
       },
       refused("Adapter 0.3.0 不在兼容范围 >=0.1.6 <0.2.0 内", ReasonKind::OutOfRange)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result =
        validate_candidate_blocking(host(), c.kind, c.make(dir.path()), node, limits_for(c.expect));
    if (!c.expect.reason) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
      continue;
    }
    ASSERT_FALSE(result.has_value());
    // Compares kind and text as a whole and ignores prefix_only, so refused_starting() would not
    // work in this table.
    EXPECT_EQ(result.error(), (Reason{c.expect.kind, *c.expect.reason}));
  }
}

// The machine's own node and npm, with a home of their own so npm reads no user settings and
// never asks the registry about updates.
class RealToolchain : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on both paths
  // being set.
  void SetUp() override {
    const auto node = find_on_path("node");
    const auto npm = find_on_path("npm");
    ASSERT_TRUE(node && npm) << "node and npm are part of the build's dependencies";
    m_node = *node;
    m_npm = *npm;
    test_support::write_npm_home(m_home.path());
    m_host = HostEnv::from_process();
    // The home directory is replaced in two places: the HOME variable, which child processes see,
    // and the home member of HostEnv. Changing only one would leave the two in disagreement.
    m_host.set("HOME", m_home.path().native());
    m_host.home = m_home.path();
  }

  TempDir m_home;
  HostEnv m_host;
  fs::path m_node;
  fs::path m_npm;
};

TEST_F(RealToolchain, NodeValidatesWithTheVersionItPrints) {
  // Asks node directly first, so the validator is compared with what this machine's node prints
  // and not with a fixed version.
  Command command = clean_command(m_node, m_host);
  command.args = {"--version"};
  const auto printed = run_captured(command, kVersionCheckTimeout, kCaptureCap);
  ASSERT_TRUE(printed.has_value());
  const auto expected = parse_version_output(printed->stdout_text());
  ASSERT_TRUE(expected.has_value()) << printed->stdout_text();

  const auto version = validate_node_candidate(m_host, m_node);
  ASSERT_TRUE(version.has_value()) << version.error().text;
  EXPECT_EQ(*version, *expected);
  EXPECT_GE(version->major, 20u);
  // A Node candidate is judged without a selected node, so that path may be empty.
  EXPECT_TRUE(validate_candidate_blocking(m_host, ToolKind::Node, m_node, {}).has_value());
}

TEST_F(RealToolchain, NpmValidatesAsTheScriptOfTheNodesOwnTree) {
  const auto npm = validate_npm_candidate(m_host, m_node, m_npm);
  ASSERT_TRUE(npm.has_value()) << npm.error().text;
  // Must hold before the file name is read through the optional on the next line.
  ASSERT_TRUE(npm->cli.has_value());
  EXPECT_EQ(npm->cli->filename(), "npm-cli.js");
  EXPECT_FALSE(npm->launcher.has_value());
  EXPECT_FALSE(npm->cli_outside_node_tree);
  EXPECT_TRUE(npm->prefix.is_absolute()) << npm->prefix;
  // Unlike the made-up prefix of the fakes, the one reported by a real npm must exist as a
  // directory.
  EXPECT_TRUE(fs::is_directory(npm->prefix)) << npm->prefix;
  EXPECT_GE(npm->version.major, 6u);
}

}  // namespace
}  // namespace halvex_lib::toolchain
