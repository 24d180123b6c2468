// The real set-up runs in forked children (gtest death tests): it installs a process-wide facility
// once, and the child's exit is what flushes the file writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace halvex_core::logging {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

class LoggingInitDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string tmpl = (fs::temp_directory_path() / "halvex-logging-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  fs::path m_dir;
};

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The UTC time stamp at `offset` ("2026-12-14T10:00:00.123456Z"), or nothing when the line has
// none there.
std::optional<std::string> timestamp_at(const std::string& line, std::size_t offset) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.ddddddZ";
  if (line.size() < offset + kShape.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char ch = line[offset + i];
    if (kShape[i] == 'd' ? (ch < '0' || ch > '9') : ch != kShape[i]) {
      return std::nullopt;
    }
  }
  return line.substr(offset, kShape.size());
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The day's file, looked up by the dates before and after the child ran so a run across midnight
// still finds it.
fs::path day_file(const fs::path& dir, std::chrono::system_clock::time_point before,
                  std::chrono::system_clock::time_point after) {
  const fs::path first = dir / daily_file_name(before);
  return fs::exists(first) ? first : dir / daily_file_name(after);
}

TEST_F(LoggingInitDeathTest, WritesTheSameLinesToStderrAndTheDailyFile) {
  struct Case {
    const char* name;
    const char* no_color;  // nullptr: unset
    const char* filter;
    bool dir_exists;
    bool colour;
  };
  const Case cases[] = {
      {"NO_COLOR unset", nullptr, "info", false, true},
      {"NO_COLOR empty", "", "info", false, true},
      {"NO_COLOR set", "1", "info", false, false},
      {"filter that does not parse acts as info", "1", "loud,,=", false, false},
      {"existing directory is used unchanged", "1", "info", true, false},
  };
  constexpr std::size_t kStampLen = 27;
  const std::string plain_info = "  INFO halvex_core::engine: 引擎已启动 generation=3";
  const std::string plain_warn =
      "  WARN halvex_core::engine: SET_SCENE 被设备拒绝: BUSY wire_scene=OutputScene { } "
      "name=a\\u{1b}[2Jb\\nERROR forged";
  const std::string colour_info =
      "\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mhalvex_core::engine\x1b[0m: 引擎已启动 generation=3";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = m_dir / c.name;
    const fs::path log_dir = home / "logs" / "desktop";
    if (c.dir_exists) {
      fs::create_directories(log_dir);
      fs::permissions(log_dir, fs::perms(0755));
    }
    const auto before = std::chrono::system_clock::now();
    EXPECT_EXIT(
        {
          if (c.no_color != nullptr) {
            ::setenv("NO_COLOR", c.no_color, 1);
          } else {
            ::unsetenv("NO_COLOR");
          }
          if (!init(log_dir, c.filter)) {
            std::_Exit(2);
          }
          constexpr Logger log{"halvex_core::engine"};
          log.debug("调试记录");
          log.info("引擎已启动", {field("generation", 3)});
          log.warn("SET_SCENE 被设备拒绝: BUSY", {field("wire_scene", "OutputScene { }"),
                                                  field("name", "a\x1b[2Jb\nERROR forged")});
          std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr("halvex_core::engine"), HasSubstr("引擎已启动 generation=3"),
              Not(HasSubstr("调试记录")),
              c.colour ? ::testing::Matcher<const std::string&>(HasSubstr("\x1b[32m"))
                       : ::testing::Matcher<const std::string&>(Not(HasSubstr("\x1b[")))));
    const auto after = std::chrono::system_clock::now();

    const fs::path file = day_file(log_dir, before, after);
    const auto lines = read_lines(file);
    ASSERT_EQ(lines.size(), 2u) << file;
    // Colour lines open with the dim escape before the time stamp.
    const std::size_t stamp_at = c.colour ? 4 : 0;
    const auto info_stamp = timestamp_at(lines[0], stamp_at);
    ASSERT_TRUE(info_stamp.has_value()) << lines[0];
    if (c.colour) {
      EXPECT_EQ(lines[0].substr(0, stamp_at), "\x1b[2m");
      EXPECT_EQ(lines[0].substr(stamp_at + kStampLen), colour_info);
      EXPECT_NE(lines[1].find("\x1b[33m WARN\x1b[0m"), std::string::npos) << lines[1];
    } else {
      EXPECT_EQ(lines[0].substr(kStampLen), plain_info);
      ASSERT_TRUE(timestamp_at(lines[1], 0).has_value()) << lines[1];
      EXPECT_EQ(lines[1].substr(kStampLen), plain_warn);
    }
    // The time stamp is UTC, so its date is the one in the file name.
    EXPECT_EQ("halvex.log." + info_stamp->substr(0, 10), file.filename().string());

    EXPECT_EQ(mode_of(log_dir), c.dir_exists ? 0755u : 0700u);
    if (!c.dir_exists) {
      EXPECT_EQ(mode_of(home / "logs"), 0700u);
    }
  }
}

// An exit that skips the atexit handlers (_exit, or execv for a restart) keeps only what an
// explicit flush wrote; without it the queued lines may be lost.
TEST_F(LoggingInitDeathTest, FlushWritesQueuedLinesBeforeAnExitThatSkipsAtexit) {
  const fs::path log_dir = m_dir / "logs";
  const auto before = std::chrono::system_clock::now();
  EXPECT_EXIT(
      {
        ::setenv("NO_COLOR", "1", 1);
        if (!init(log_dir, "info")) {
          std::_Exit(2);
        }
        constexpr Logger log{"halvex_lib::host"};
        for (int i = 0; i < 200; ++i) {
          log.info("退出前的记录", {field("n", i)});
        }
        flush();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), HasSubstr("退出前的记录 n=199"));
  const auto after = std::chrono::system_clock::now();
  const auto lines = read_lines(day_file(log_dir, before, after));
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_THAT(lines.back(), HasSubstr("退出前的记录 n=199"));
}

TEST_F(LoggingInitDeathTest, UncreatableDirectoryInstallsNothing) {
  std::ofstream(m_dir / "plain-file") << "x";
  const fs::path log_dir = m_dir / "plain-file" / "logs";
  EXPECT_EXIT(
      {
        const auto result = init(log_dir, "info");
        if (result || result.error().display() != "创建日志目录失败: Not a directory") {
          std::_Exit(3);
        }
        Logger{"halvex_core::engine"}.error("不应写出的记录");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), Not(HasSubstr("不应写出的记录")));
}

TEST_F(LoggingInitDeathTest, SecondSetUpFailsAndAddsNoOutput) {
  const fs::path log_dir = m_dir / "logs";
  EXPECT_EXIT(
      {
        if (!init(std::nullopt, "info") || init(log_dir, "debug")) {
          std::_Exit(3);
        }
        Logger{"halvex_core::engine"}.debug("第二次设置后的调试记录");
        Logger{"halvex_core::engine"}.info("控制台记录");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("控制台记录"), Not(HasSubstr("第二次设置后的调试记录"))));
  for (const auto& entry : fs::directory_iterator(log_dir)) {
    EXPECT_EQ(fs::file_size(entry.path()), 0u) << entry.path();
  }
}

}  // namespace
}  // namespace halvex_core::logging
