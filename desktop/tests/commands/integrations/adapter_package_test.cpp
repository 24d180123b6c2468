#include "toolchain/adapter_package.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "support/log_capture.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;
namespace {

using halvex_core::logging::Level;

constexpr std::string_view kNoneCompatible = "registry 中没有满足兼容范围 >=0.1.6 <0.2.0 的版本";

std::vector<std::string> texts(const std::vector<semver::Version>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.to_string());
  return out;
}

Captured replied(std::string stdout_bytes) {
  Captured run;
  run.stdout_bytes = std::move(stdout_bytes);
  run.exit_code = 0;
  return run;
}

TEST(RegistryReply, ChoosesCompatibleVersionsInRegistryOrderAndTheHighestAsTarget) {
  struct Case {
    const char* name;
    const char* reply;
    // The compatible versions, or the error text of the upgrade check and the update check.
    std::vector<std::string> compatible;
    std::string compatible_error;
    // The first install's target, or its error text.
    std::string target;
    std::string target_error;
  };
  const Case cases[] = {
      {"published list",
       R"(["0.1.5","0.1.6","0.1.7-beta.0","0.1.8","0.2.0"])",
       {"0.1.6", "0.1.8"},
       "",
       "0.1.8",
       ""},
      {"registry order kept, highest chosen",
       R"(["0.1.9","0.1.6","0.1.8"])",
       {"0.1.9", "0.1.6", "0.1.8"},
       "",
       "0.1.9",
       ""},
      {"non-versions skipped",
       R"([1,null,"latest","v0.1.9",{"v":"0.1.9"},"0.1.6"])",
       {"0.1.6"},
       "",
       "0.1.6",
       ""},
      {"pre-release never chosen", R"(["0.1.6","0.1.7-beta.0"])", {"0.1.6"}, "", "0.1.6", ""},
      {"build metadata ordered last",
       R"(["0.1.8+b.2","0.1.8","0.1.8+b.10"])",
       {"0.1.8+b.2", "0.1.8", "0.1.8+b.10"},
       "",
       "0.1.8+b.10",
       ""},
      {"nothing in range",
       R"(["0.2.0","0.0.9"])",
       {},
       std::string(kNoneCompatible),
       "",
       std::string(kNoneCompatible)},
      // Older npm prints a package's only version as a bare string: a list of one.
      {"single string", R"("0.1.6")", {"0.1.6"}, "", "0.1.6", ""},
      {"single string out of range",
       R"("0.2.0")",
       {},
       std::string(kNoneCompatible),
       "",
       std::string(kNoneCompatible)},
      {"object",
       R"({"versions":["0.1.8"]})",
       {},
       "registry 版本响应不是数组",
       "",
       std::string(kNoneCompatible)},
      {"white space around", " \n[\"0.1.8\"]\n\n", {"0.1.8"}, "", "0.1.8", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegistryReply reply = registry_reply_of(replied(c.reply), std::nullopt);
    ASSERT_TRUE(reply.has_value()) << reply.error().detail;
    const auto compatible = compatible_versions_of_reply(reply);
    if (c.compatible_error.empty()) {
      ASSERT_TRUE(compatible.has_value()) << compatible.error();
      EXPECT_EQ(texts(*compatible), c.compatible);
    } else {
      EXPECT_EQ(compatible, std::unexpected(c.compatible_error));
    }
    const auto target = install_target_of_reply(reply);
    if (c.target_error.empty()) {
      EXPECT_EQ(target, c.target);
    } else {
      EXPECT_EQ(target, std::unexpected(c.target_error));
    }
  }
}

TEST(RegistryReply, FailedQueriesFailTheChecksAndFallBackToTheRangeForAFirstInstall) {
  struct Case {
    const char* name;
    Result<Captured, std::error_code> run;
    std::string compatible_error;  // what the checks report
    std::string target_error;      // empty: the range, with a WARN record
  };
  Captured offline;
  offline.exit_code = 1;
  offline.stdout_bytes = R"({"error":{"code":"ENOTFOUND"}})";
  offline.stderr_bytes = "npm error code ENOTFOUND\nnpm error at /home/tester/.npm/_logs\n";
  Captured slow = replied(R"(["0.1.8"])");
  slow.timed_out = true;
  slow.exit_code = -1;
  slow.stderr_bytes = "still fetching";
  Captured garbled = replied("npm notice\n[\"0.1.8\"]");
  // A reply past the capture cap arrives cut, and so is no JSON.
  std::string long_list = "[";
  while (long_list.size() < 70000) long_list += "\"0.1.8\",";
  Captured cut = replied(long_list.substr(0, 65536));
  cut.truncated = true;

  const Case cases[] = {
      {"exit code 1", offline,
       "registry 版本查询失败: npm error code ENOTFOUND\nnpm error at <HOME>/.npm/_logs", ""},
      {"time-out", slow, "registry 版本查询失败: still fetching", ""},
      {"not JSON", garbled, "registry 返回无效 JSON: ", ""},
      {"over the cap", cut, "registry 返回无效 JSON: ", ""},
      {"npm cannot start", std::unexpected(std::error_code(ENOENT, std::system_category())),
       "npm 无法启动: No such file or directory", "npm 无法启动: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    halvex_core::test_support::LogCapture logs;
    const RegistryReply reply = registry_reply_of(c.run, std::filesystem::path("/home/tester"));
    const auto compatible = compatible_versions_of_reply(reply);
    ASSERT_FALSE(compatible.has_value());
    // The reader's own message follows the invalid-JSON prefix.
    EXPECT_TRUE(compatible.error().display().starts_with(c.compatible_error)) << compatible.error();
    const auto target = install_target_of_reply(reply);
    if (c.target_error.empty()) {
      EXPECT_EQ(target, std::string(">=0.1.6 <0.2.0"));
      const auto warnings = logs.messages(Level::Warn);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(warnings[0].starts_with("registry 版本查询失败（")) << warnings[0];
      EXPECT_TRUE(warnings[0].ends_with("），退回兼容范围安装")) << warnings[0];
    } else {
      EXPECT_EQ(target, std::unexpected(c.target_error));
      EXPECT_TRUE(logs.messages(Level::Warn).empty());
    }
  }
}

TEST(RegistryReply, DeeplyNestedReplyIsRefusedNotRecursedInto) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const RegistryReply reply = registry_reply_of(replied(deep), std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, RegistryQueryError::Kind::InvalidJson);
}

TEST(AdapterPackageSpec, RangeTravelsAsOneArgumentWithItsBlank) {
  EXPECT_EQ(adapter_install_argument(">=0.1.6 <0.2.0"), "@halvex/adapter@>=0.1.6 <0.2.0");
  EXPECT_EQ(adapter_install_argument("0.1.8"), "@halvex/adapter@0.1.8");
  EXPECT_EQ(registry_query_args(),
            (std::vector<std::string>{"view", "@halvex/adapter", "versions", "--json"}));
}

}  // namespace
}  // namespace halvex_lib::toolchain
