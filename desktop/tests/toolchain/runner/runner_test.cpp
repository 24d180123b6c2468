/*
 * Runs real child processes to check how command lines and environments reach them. Small shell
 * scripts take the place of node and npm and print a marker variable followed by each argument, so
 * the captured output shows which program ran and what it was given. Each test builds a HostEnv,
 * passes it to the runner and compares stdout line by line, or compares the error when nothing
 * could start. The last test runs the node found on PATH and parses its real version output.
 */
#include "toolchain/runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/toolchain_fixtures.hpp"
#include "toolchain/validate/output_text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::find_on_path;
using test_support::make_exe;
using test_support::TempDir;

// Splits at line feeds. A final line feed adds no empty entry, so "a\nb\n" gives {"a", "b"}, while
// an empty line in the middle stays as an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A script that prints its name and then each argument on a line of its own.
constexpr std::string_view kEchoArgs = "#!/bin/sh\nprintf '%s\\n' \"$ECHO_NAME\" \"$@\"\n";

// ECHO_NAME is the only variable set here, so seeing its value on the first output line proves
// that this environment was handed to the child.
HostEnv echo_env(std::string_view name) {
  HostEnv host;
  host.variables = {{"ECHO_NAME", std::string(name)}};
  return host;
}

TEST(CleanCommand, ChildSeesTheHostEnvironmentWithoutNodeAndNpmSettings) {
  const auto env_program = find_on_path("env");
  ASSERT_TRUE(env_program.has_value());
  HostEnv host;
  // The four names missing from the expected set below are withheld: NODE_OPTIONS in exactly that
  // spelling, and names that begin with npm_config_ in any letter case. The others come close to
  // one of these rules or are ordinary, and must pass unchanged.
  host.variables = {
      {"NODE_OPTIONS", "--require /tmp/evil.js"},
      {"npm_config_prefix", "/tmp/prefix"},
      {"NPM_CONFIG_USERCONFIG", "/tmp/npmrc"},
      {"Npm_Config_Cache", "/tmp/cache"},
      {"node_options", "kept: only the exact name is withheld"},
      {"NPM_CONFIG", "kept: no trailing underscore"},
      {"NPM_CONFIGURE", "kept"},
      {"m_npm_config\xff", "kept: not a UTF-8 name"},
      {"HALVEX_HOME", "/tmp/home"},
      {"EMPTY", ""},
  };
  const Command command = clean_command(*env_program, host);
  EXPECT_EQ(command.program, *env_program);
  EXPECT_TRUE(command.args.empty());

  auto result = run_captured(command, 60s, kCaptureCap);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  std::set<std::string> seen;
  // A set makes the order in which env prints its variables irrelevant, and comparing whole sets
  // also catches a variable that should not be there.
  for (const auto& line : lines_of(result->stdout_bytes)) seen.insert(line);
  const std::set<std::string> expected = {
      "node_options=kept: only the exact name is withheld",
      "NPM_CONFIG=kept: no trailing underscore",
      "NPM_CONFIGURE=kept",
      "m_npm_config\xff=kept: not a UTF-8 name",
      "HALVEX_HOME=/tmp/home",
      "EMPTY=",
  };
  EXPECT_EQ(seen, expected);
}

TEST(RunNpm, CommandLineScriptRunsUnderNodeAndALauncherRunsDirectly) {
  TempDir dir;
  const auto node = make_exe(dir.path(), "node", kEchoArgs);
  const auto launcher = make_exe(dir.path(), "npm", kEchoArgs);
  // The last argument holds blanks and a command substitution. It must come out as one unchanged
  // line; a shell in between would split it or run touch.
  const std::vector<std::string> args = {"install", "--global",
                                         "@halvex/adapter@ 0.1.8 $(touch x)"};

  ValidatedNpm cli_mode;
  // The script path need not exist, since the fake node only prints its arguments.
  cli_mode.cli = dir / "lib" / "npm-cli.js";
  auto through_node = run_npm(echo_env("node"), node, cli_mode, args, 60s);
  ASSERT_TRUE(through_node.has_value()) << through_node.error().message();
  EXPECT_EQ(lines_of(through_node->stdout_bytes),
            (std::vector<std::string>{"node", (dir / "lib" / "npm-cli.js").string(), "install",
                                      "--global", "@halvex/adapter@ 0.1.8 $(touch x)"}));

  ValidatedNpm launcher_mode;
  launcher_mode.launcher = launcher;
  auto direct = run_npm(echo_env("launcher"), node, launcher_mode, args, 60s);
  ASSERT_TRUE(direct.has_value()) << direct.error().message();
  EXPECT_EQ(lines_of(direct->stdout_bytes),
            (std::vector<std::string>{"launcher", "install", "--global",
                                      "@halvex/adapter@ 0.1.8 $(touch x)"}));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

  // With neither a script nor a launcher there is nothing to run, which is reported as
  // invalid_argument.
  auto neither = run_npm(echo_env("x"), node, ValidatedNpm{}, args, 60s);
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error(), std::make_error_code(std::errc::invalid_argument));
}

TEST(RunAdapter, RunsTheScriptUnderNodeWithTheArgumentsInOrder) {
  TempDir dir;
  const auto node = make_exe(dir.path(), "node", kEchoArgs);
  auto result = run_adapter(echo_env("node"), node, dir / "cli.js",
                            {"install", "claude-code", "--json"}, 60s);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(lines_of(result->stdout_bytes),
            (std::vector<std::string>{"node", (dir / "cli.js").string(), "install", "claude-code",
                                      "--json"}));
}

TEST(RunNpmCli, StartFailureIsWorded) {
  TempDir dir;
  auto result = run_npm_cli(HostEnv{}, dir / "missing-node", dir / "npm-cli.js", {"--version"});
  ASSERT_FALSE(result.has_value());
  // The error here is finished text, not an error code: fixed wording followed by the system's
  // message.
  EXPECT_EQ(result.error(), "无法用选定 Node 运行 npm-cli.js: No such file or directory");
}

TEST(RealNode, VersionOutputParses) {
  const auto node = find_on_path("node");
  ASSERT_TRUE(node.has_value()) << "node is part of the build's dependencies";
  Command command = clean_command(*node, HostEnv::from_process());
  command.args = {"--version"};
  auto result = run_captured(command, kVersionCheckTimeout, kCaptureCap);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->exit_code, 0);
  const auto version = parse_version_output(result->stdout_text());
  ASSERT_TRUE(version.has_value()) << result->stdout_text();
  EXPECT_GE(version->major, 20u);
}

}  // namespace
}  // namespace halvex_lib::toolchain
