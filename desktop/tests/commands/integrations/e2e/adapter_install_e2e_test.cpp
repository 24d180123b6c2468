/*
 * Takes an adapter package through install, status, removal, update check and upgrade, driving the
 * app by command name and JSON text. A sandbox supplies the host, prefix and call log, and a
 * registry stub offers one packed tarball under several version numbers. The steps share one
 * sandbox and one app, so each relies on the state the previous one left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/adapter_fixtures.hpp"

namespace halvex_lib::commands {
namespace {

namespace fs = std::filesystem;
using halvex_lib::test_support::Answer;
using nlohmann::json;
using namespace toolchain::test_support;

json ok_value(const Answer& answer) {
  // EXPECT rather than ASSERT, because a fatal assertion cannot stand in a function that returns a
  // value; a refused answer is therefore reported and still parsed.
  EXPECT_TRUE(answer.ok) << answer.json;
  return json::parse(answer.json);
}

// The real npm installs the packed fake adapter from a registry on loopback into an empty
// temporary prefix; every command then runs as the page calls it.
TEST(AdapterInstallEndToEnd, InstallConnectRemoveAndUpgradeThroughTheRealNpm) {
  NpmSandbox box;
  const toolchain::HostEnv host = box.host();
  const fs::path tarball = box.pack_fake_adapter(host, box.root() / "packs");
  RegistryStub registry(tarball, {"0.1.5", "0.1.6", "0.1.7-beta.0", "0.1.8", "0.2.0"}, box.root());
  box.write_npmrc(registry.url());
  box.guard_prefix(host);
  ASSERT_FALSE(fs::exists(box.adapter_dir()));

  AdapterApp app(host, box.root() / "data");
  const json installed = ok_value(app.call("install_integration", R"({"tool":"claude-code"})"));
  EXPECT_EQ(installed["connected"], true);
  const json manifest = json::parse(*read_file(box.adapter_dir() / "package.json"));
  // 0.1.8 wins as the highest published version below 0.2.0, which the compatible range excludes.
  EXPECT_EQ(manifest["version"], "0.1.8");

  const json status = ok_value(app.call("get_toolchain_status", R"({"force":false})"));
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["adapter"]["path"], (box.adapter_dir() / "dist/cli.js").native());
  EXPECT_EQ(status["adapter"]["launcherPath"], nullptr);
  EXPECT_EQ(status["adapter"]["version"], "0.1.8");

  bool saw_install = false;
  for (const json& call : read_json_lines(box.state() / "calls.jsonl")) {
    if (call["argv"] != json::parse(R"(["install","claude-code","--json"])")) continue;
    saw_install = true;
    EXPECT_EQ(call["stdinNull"], true);
    EXPECT_EQ(call["nodeOptions"], nullptr);
    EXPECT_EQ(call["npmConfig"], json::array());
  }
  // Without this flag the checks inside the loop would pass silently if no logged call had the
  // expected argv.
  EXPECT_TRUE(saw_install);

  EXPECT_EQ(ok_value(app.call("get_integration_status", R"({"tool":"claude-code"})"))["connected"],
            true);
  EXPECT_EQ(ok_value(app.call("uninstall_integration", R"({"tool":"claude-code"})"))["connected"],
            false);
  EXPECT_EQ(ok_value(app.call("get_integration_status", R"({"tool":"claude-code"})"))["connected"],
            false);

  // Adding 0.1.9 makes the installed 0.1.8 outdated, while 0.2.0 stays out of range and must not
  // become the target.
  registry.publish({"0.1.5", "0.1.6", "0.1.7-beta.0", "0.1.8", "0.1.9", "0.2.0"});
  EXPECT_EQ(ok_value(app.call("check_adapter_update")),
            json::parse(R"({"currentVersion":"0.1.8","targetVersion":"0.1.9",)"
                        R"("updateAvailable":true,"compatible":true})"));
  const json upgraded = ok_value(app.call("upgrade_adapter", R"({"targetVersion":"0.1.9"})"));
  EXPECT_EQ(upgraded["doctor"]["version"], "0.1.9");
  EXPECT_EQ(upgraded["toolchain"]["state"], "ready");
  EXPECT_EQ(upgraded["toolchain"]["adapter"]["version"], "0.1.9");
}

}  // namespace
}  // namespace halvex_lib::commands
