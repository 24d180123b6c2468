#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvex_core::config {
namespace {

constexpr const char* kParseFailure = "config 解析失败回退默认: ";

AppConfig with(void (*change)(AppConfig&)) {
  AppConfig c;
  change(c);
  return c;
}

TEST(AppConfigTest, LoadReadsRepairsOrFallsBack) {
  struct Case {
    const char* name;
    std::string text;
    AppConfig config;
    // Exact warning; a warning starting with kParseFailure followed by this text when `unreadable`.
    std::optional<std::string> warning;
    bool unreadable = false;
  };
  const std::string name64(64, 'n');
  const std::string name65(65, 'n');
  const Case cases[] = {
      {"empty text", "", AppConfig{}, "EOF while parsing a value at line 1 column 0", true},
      {"not JSON", "port=80", AppConfig{}, "", true},
      {"empty object", "{}", AppConfig{}, std::nullopt},
      {"every key in camelCase",
       R"({"version":1,"activeTheme":"neon","portPreference":30000,"rememberedDevice":{"address":"hci0/dev_aa_bb_cc_dd_ee_ff","name":"Brisolt-01"},"token":"t0k","autostart":true,"badgeOrientation":"vertical","themeMode":"system"})",
       AppConfig{1, "neon", 30000, RememberedDevice{"hci0/dev_aa_bb_cc_dd_ee_ff", "Brisolt-01"},
                 "t0k", true, "vertical", "system"},
       std::nullopt},
      {"snake_case keys are read too",
       R"({"active_theme":"neon","theme_mode":"light","port_preference":2000,"badge_orientation":"vertical","remembered_device":{"address":"a","name":"b"}})",
       AppConfig{1, "neon", 2000, RememberedDevice{"a", "b"}, "", false, "vertical", "light"},
       std::nullopt},
      {"unknown keys with nested values are ignored",
       R"({"extra":{"deep":[1,{"x":null}]},"rememberedDevice":{"address":"a","name":"b","rssi":-40}})",
       with([](AppConfig& c) {
         c.remembered_device = RememberedDevice{"a", "b"};
       }),
       std::nullopt},
      {"every repair in order",
       R"({"version":2,"portPreference":80,"badgeOrientation":"diagonal","themeMode":"blue","activeTheme":""})",
       AppConfig{},
       "version 非法(2), 回退 1; port_preference 非法(80), 回退 25679; badge_orientation "
       "非法(diagonal), 回退 "
       "horizontal; theme_mode 非法(blue), 回退 dark; active_theme 非法(), 回退 default"},
      {"repairs leave the other fields", R"({"token":"keep","autostart":true,"themeMode":"Dark"})",
       with([](AppConfig& c) {
         c.token = "keep";
         c.autostart = true;
       }),
       "theme_mode 非法(Dark), 回退 dark"},
      {"port 1023 is repaired", R"({"portPreference":1023})", AppConfig{},
       "port_preference 非法(1023), 回退 25679"},
      {"port 1024 is accepted", R"({"portPreference":1024})",
       with([](AppConfig& c) { c.port_preference = 1024; }), std::nullopt},
      {"active theme of 65 bytes is repaired", R"({"activeTheme":")" + name65 + R"("})",
       AppConfig{}, "active_theme 非法(" + name65 + "), 回退 default"},
      {"active theme of 64 bytes is kept", R"({"activeTheme":")" + name64 + R"("})",
       with([](AppConfig& c) { c.active_theme = std::string(64, 'n'); }), std::nullopt},
      {"active theme characters are not checked here", R"({"activeTheme":"我的 主题/1"})",
       with([](AppConfig& c) { c.active_theme = "我的 主题/1"; }), std::nullopt},
      {"remembered device null", R"({"rememberedDevice":null})", AppConfig{}, std::nullopt},
      {"same field in both spellings", R"({"activeTheme":"neon","active_theme":"focus"})",
       AppConfig{}, "duplicate field `activeTheme` at line 1 column 36", true},
      {"same key twice", R"({"token":"a","token":"b"})", AppConfig{}, "duplicate field `token`",
       true},
      {"remembered device without name", R"({"rememberedDevice":{"address":"a"}})", AppConfig{},
       "missing field `name`", true},
      {"remembered device without address", R"({"rememberedDevice":{"name":"b"}})", AppConfig{},
       "missing field `address`", true},
      {"port beyond 16 bits", R"({"portPreference":70000})", AppConfig{},
       "invalid value: integer `70000`, expected u16 at line 1 column 23", true},
      {"negative number", R"({"version":-1})", AppConfig{},
       "invalid value: integer `-1`, expected u32", true},
      {"fractional number", R"({"version":1.5})", AppConfig{}, "invalid type: floating point `1.5`",
       true},
      {"string for a flag", R"({"autostart":"yes"})", AppConfig{},
       "invalid type: string \"yes\", expected a boolean", true},
      {"null for a text", R"({"themeMode":null})", AppConfig{},
       "invalid type: null, expected a string", true},
      {"an array is not a configuration", R"(["default"])", AppConfig{}, "invalid type: sequence",
       true},
      {"a second value after the object", "{} {}", AppConfig{}, "trailing characters", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = AppConfig::load(c.text);
    EXPECT_EQ(result.config, c.config);
    EXPECT_EQ(result.unreadable, c.unreadable);
    if (c.unreadable) {
      ASSERT_TRUE(result.warning.has_value());
      EXPECT_TRUE(result.warning->starts_with(std::string(kParseFailure) + *c.warning))
          << *result.warning;
      EXPECT_NE(result.warning->find(" at line "), std::string::npos) << *result.warning;
    } else {
      EXPECT_EQ(result.warning, c.warning);
    }
  }
}

TEST(AppConfigTest, JsonFormsWriteEveryKeyInOrder) {
  EXPECT_EQ(AppConfig{}.to_json(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"activeTheme\": \"default\",\n"
            "  \"portPreference\": 25679,\n"
            "  \"rememberedDevice\": null,\n"
            "  \"token\": \"\",\n"
            "  \"autostart\": false,\n"
            "  \"badgeOrientation\": \"horizontal\",\n"
            "  \"themeMode\": \"dark\"\n"
            "}");

  const AppConfig remembered{
      1,   "neon", 30000,      RememberedDevice{"hci0/dev_aa", "Brisolt-\"01\""},
      "t", true,   "vertical", "light"};
  EXPECT_EQ(remembered.to_json(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"activeTheme\": \"neon\",\n"
            "  \"portPreference\": 30000,\n"
            "  \"rememberedDevice\": {\n"
            "    \"address\": \"hci0/dev_aa\",\n"
            "    \"name\": \"Brisolt-\\\"01\\\"\"\n"
            "  },\n"
            "  \"token\": \"t\",\n"
            "  \"autostart\": true,\n"
            "  \"badgeOrientation\": \"vertical\",\n"
            "  \"themeMode\": \"light\"\n"
            "}");
  EXPECT_EQ(
      remembered.to_compact_json(),
      R"({"version":1,"activeTheme":"neon","portPreference":30000,"rememberedDevice":{"address":"hci0/dev_aa","name":"Brisolt-\"01\""},"token":"t","autostart":true,"badgeOrientation":"vertical","themeMode":"light"})");

  // What is written reads back unchanged.
  const auto reread = AppConfig::load(remembered.to_json());
  EXPECT_EQ(reread.config, remembered);
  EXPECT_EQ(reread.warning, std::nullopt);
}

}  // namespace
}  // namespace halvex_core::config
