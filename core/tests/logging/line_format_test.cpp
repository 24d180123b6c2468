#include "logging/line_format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "logging/filter.hpp"

namespace halvex_core::logging {
namespace {

using std::chrono::system_clock;

// 2026-12-14T23:59:59.000250Z
system_clock::time_point sample_time() {
  return system_clock::time_point(std::chrono::seconds(1797292799)) +
         std::chrono::microseconds(250);
}

TEST(LineFormatTest, OutsideTextCannotForgeLinesOrTerminalEscapes) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text and Chinese pass unchanged", "Brisolt-01 设备", "Brisolt-01 设备"},
      {"newline and carriage return", "a\nb\rc", "a\\nb\\rc"},
      {"tab", "a\tb", "a\\tb"},
      {"escape sequence", "\x1b[31mred", "\\u{1b}[31mred"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u{0}b\\u{7f}"},
      {"C1 control introducer",
       "x\xc2\x9b"
       "2J",
       "x\\u{9b}2J"},
      {"line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\\u{2028}b"},
      {"bytes that are not UTF-8", "a\xff\xc3", "a\\x{ff}\\x{c3}"},
      {"overlong encoding", "\xc0\xaf", "\\x{c0}\\x{af}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_controls(c.in), c.out);
  }
}

TEST(LineFormatTest, LineCarriesUtcTimeLevelTargetMessageAndFields) {
  const std::vector<RecordField> fields = {{"wire_scene", "OutputScene { apply_mode: 0 }"},
                                           {"generation", "7"},
                                           {"name", "evil\nINFO forged"}};
  const std::string body = format_body("SET_SCENE 被设备拒绝: BUSY", fields);

  EXPECT_EQ(format_line(sample_time(), Level::Warn, "halvex_core::engine", body, false),
            "2026-12-14T23:59:59.000250Z  WARN halvex_core::engine: SET_SCENE 被设备拒绝: BUSY "
            "wire_scene=OutputScene { apply_mode: 0 } generation=7 name=evil\\nINFO forged\n");
  EXPECT_EQ(format_line(sample_time(), Level::Error, "t", "m", true),
            "\x1b[2m2026-12-14T23:59:59.000250Z\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mt\x1b[0m: m\n");
}

TEST(LineFormatTest, DailyFileNameUsesTheUtcDate) {
  EXPECT_EQ(daily_file_name(sample_time()), "halvex.log.2026-12-14");
  EXPECT_EQ(daily_file_name(sample_time() + std::chrono::seconds(1)), "halvex.log.2026-12-15");
}

TEST(LevelFilterTest, DirectivesChooseByLevelAndTarget) {
  struct Case {
    const char* filter;
    const char* target;
    Level level;
    bool allowed;
  };
  const Case cases[] = {
      {"info", "halvex_core::engine", Level::Debug, false},
      {"info", "halvex_core::engine", Level::Info, true},
      {"info", "halvex_core::engine", Level::Warn, true},
      {"info", "halvex_core::engine", Level::Error, true},
      {"WARN", "x", Level::Info, false},
      {"off", "x", Level::Error, false},
      {"warn,halvex_core::engine=debug", "halvex_core::engine", Level::Debug, true},
      {"warn,halvex_core::engine=debug", "halvex_core::engine::task", Level::Debug, true},
      {"warn,halvex_core::engine=debug", "halvex_core::engineering", Level::Info, false},
      {"warn,halvex_core::engine=debug", "halvex_core::ble", Level::Info, false},
      {"debug,halvex_core=warn,halvex_core::ble=info", "halvex_core::ble::link", Level::Info, true},
      {"debug,halvex_core=warn,halvex_core::ble=info", "halvex_core::engine", Level::Info, false},
      {"halvex_core", "halvex_core::engine", Level::Debug, true},
      {"halvex_core", "other", Level::Warn, false},
      {" info , ", "x", Level::Info, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " / " + c.target);
    const auto filter = LevelFilter::parse(c.filter);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->allows(c.target, c.level), c.allowed);
  }
}

TEST(LevelFilterTest, TextThatDoesNotParseIsRefused) {
  for (const char* text :
       {"", " , ", "info=loud", "halvex_core=loud", "=info", "a b", "info,what ever"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(LevelFilter::parse(text).has_value());
  }
}

}  // namespace
}  // namespace halvex_core::logging
