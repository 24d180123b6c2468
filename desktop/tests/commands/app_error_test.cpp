/*
 * Pins down the texts an AppError produces: the JSON from to_json(), the record form from debug(),
 * and the message internal() derives from each kind of failure. Most tests are tables of cases,
 * with SCOPED_TRACE naming the row that failed. Results are mostly compared as whole strings, so
 * key order, spacing and escaping count as part of the contract. The last test goes the whole way,
 * from a lock poisoned by a throwing section to the JSON that names it.
 */
#include "commands/app_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "app/ports.hpp"
#include "async/guarded.hpp"
#include "ble/ble_error.hpp"
#include "engine/engine_error.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::commands {
namespace {

TEST(AppErrorJson, CarriesDetailsOnlyWhenPresentAndUnchanged) {
  struct Case {
    const char* name;
    AppError error;
    std::string json;
  };
  // Absent and null details differ: std::nullopt drops the key, while a default-constructed
  // ordered_json is a JSON null and is written as "details":null.
  const Case cases[] = {
      {"no details: two keys", AppError{kNotFound, "主题不存在: ocean", std::nullopt},
       R"({"code":"NOT_FOUND","message":"主题不存在: ocean"})"},
      {"object details",
       AppError{kToolchainOverrideInvalid, "m",
                nlohmann::ordered_json::parse(R"({"kind":"node","path":"/x","reason":"r"})")},
       R"({"code":"TOOLCHAIN_OVERRIDE_INVALID","message":"m","details":{"kind":"node","path":"/x","reason":"r"}})"},
      {"array details", AppError{kInternal, "m", nlohmann::ordered_json::parse("[1,\"a\",null]")},
       R"({"code":"INTERNAL","message":"m","details":[1,"a",null]})"},
      {"null details are still details", AppError{kInternal, "m", nlohmann::ordered_json()},
       R"({"code":"INTERNAL","message":"m","details":null})"},
      {"quotes and control characters escaped", AppError{kInternal, "a\"b\n", std::nullopt},
       R"({"code":"INTERNAL","message":"a\"b\n"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.to_json(), c.json);
  }
}

TEST(AppErrorJson, AMessageThatIsNotUtf8BecomesTheWritersTextAsAString) {
  // The byte 0xff cannot occur in UTF-8, so the JSON writer throws type_error 316. to_json() then
  // returns that exception's text as a bare JSON string, with no code or message keys for a reader
  // to look up.
  const std::string json = internal(std::string("bad \xff byte")).to_json();
  const auto parsed = nlohmann::json::parse(json);
  ASSERT_TRUE(parsed.is_string());
  EXPECT_TRUE(parsed.get<std::string>().starts_with("[json.exception.type_error.316]")) << json;
}

TEST(AppErrorDebug, NamesTheRecordAndItsFieldsInOrder) {
  EXPECT_EQ(internal("config 锁").debug(),
            R"(AppError { code: "INTERNAL", message: "config 锁", details: None })");
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // the commas inside the braces. Keys "b" then "a" show that details keep insertion order; plain
  // nlohmann::json would sort them.
  EXPECT_EQ(
      (AppError{kBadRequest, "say \"x\"\n", nlohmann::ordered_json::parse(R"({"b":1,"a":2})")})
          .debug(),
      R"(AppError { code: "BAD_REQUEST", message: "say \"x\"\n", details: Some({"b":1,"a":2}) })");
}

TEST(Internal, KeepsEachFailuresOwnText) {
  using halvex_core::ble::BleError;
  using halvex_core::engine::EngineError;
  struct Case {
    const char* name;
    AppError error;
    std::string message;
  };
  // System errors get their number appended, as in "(os error 2)" for ENOENT. The wording before
  // it is taken from std::system_category(), so the rows do not depend on the C library's
  // phrasing.
  const Case cases[] = {
      {"plain text", internal(std::string("托盘不可用")), "托盘不可用"},
      {"static text", internal("config 锁"), "config 锁"},
      {"os error", internal(std::error_code(ENOENT, std::system_category())),
       std::system_category().message(ENOENT) + " (os error 2)"},
      {"storage error", internal(storage::StorageError::os(EISDIR)),
       std::system_category().message(EISDIR) + " (os error 21)"},
      {"no home", internal(storage::StorageError::no_home()), "无法确定用户家目录"},
      {"ble error", internal(BleError::scan("org.bluez.Error.NotReady")),
       "扫描失败: org.bluez.Error.NotReady"},
      {"engine error keeps its prefix",
       internal(EngineError::state(halvex_core::engine::kArbiterLockBroken)),
       "状态错误: arbiter 锁失败"},
      {"dialog failure", internal(DialogError{"not a local file"}), "not a local file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.code, "INTERNAL");
    EXPECT_EQ(c.error.message, c.message);
    EXPECT_FALSE(c.error.details);
  }
}

TEST(Internal, NamesTheLockAPoisonedGuardedRefused) {
  struct Case {
    LockName lock;
    const char* message;
  };
  const Case cases[] = {
      {LockName::Config, "config 锁"},        {LockName::RuntimeToken, "runtime token 锁"},
      {LockName::Token, "token 锁"},          {LockName::Theme, "theme 锁"},
      {LockName::ThemeName, "theme_name 锁"}, {LockName::Device, "device 锁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh Guarded for each row, because the previous one is left poisoned.
    halvex_core::async::Guarded<std::string> guarded("value");
    // The section throws after changing the value, which poisons the lock; the exception itself
    // still reaches the caller.
    EXPECT_THROW(ignore_result(guarded.write([](std::string& v) {
                   v = "half";
                   throw std::runtime_error("section failed");
                 }),
                               "the section throws"),
                 std::runtime_error);
    const auto refused = guarded.read([](const std::string& v) { return v; });
    ASSERT_FALSE(refused);
    // The refusal does not say which lock it was, so the caller passes the name in.
    const AppError error = internal(refused.error(), c.lock);
    EXPECT_EQ(error.to_json(),
              std::string(R"({"code":"INTERNAL","message":")") + c.message + R"("})");
  }
}

}  // namespace
}  // namespace halvex_lib::commands
