#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/display.hpp"
#include "logging/logging.hpp"
#include "support/log_capture.hpp"

namespace halvex_core::logging {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

constexpr Logger kEngineLog{"halvex_core::engine"};

TEST(LogCaptureTest, SeesEveryLevelWithTargetAndUnescapedFields) {
  LogCapture capture;
  EXPECT_TRUE(kEngineLog.enabled(Level::Debug));
  kEngineLog.debug("调试");
  kEngineLog.warn("SET_SCENE 被设备拒绝: BUSY",
                  {field("wire_scene", "OutputScene {\n}"), field("generation", 2u),
                   field("address", std::optional<std::string>()), field("braces", "{}")});

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[1].level, Level::Warn);
  EXPECT_EQ(records[1].target, "halvex_core::engine");
  EXPECT_EQ(records[1].message, "SET_SCENE 被设备拒绝: BUSY");
  EXPECT_EQ(records[1].field("wire_scene"), "OutputScene {\n}");
  EXPECT_EQ(records[1].field("generation"), "2");
  EXPECT_EQ(records[1].field("address"), "None");
  EXPECT_EQ(records[1].field("braces"), "{}");
  EXPECT_EQ(records[1].field("missing"), std::nullopt);
  EXPECT_EQ(capture.messages(Level::Warn), std::vector<std::string>{"SET_SCENE 被设备拒绝: BUSY"});
}

TEST(LogCaptureTest, WaitsForRecordsFromOtherThreadsAndStopsWhenGone) {
  std::optional<LogCapture> capture(std::in_place);
  std::thread writer([] {
    for (int i = 0; i < 3; ++i) {
      kEngineLog.error("SCENE 下发失败: {}", i);
    }
  });
  EXPECT_TRUE(capture->wait_for_count(Level::Error, 3, 10s));
  writer.join();
  EXPECT_EQ(
      capture->messages(Level::Error),
      (std::vector<std::string>{"SCENE 下发失败: 0", "SCENE 下发失败: 1", "SCENE 下发失败: 2"}));
  EXPECT_FALSE(capture->wait_for_count(Level::Error, 4, 1ms));

  capture.reset();
  LogCapture later;
  EXPECT_TRUE(later.records().empty()) << "a capture sees only what is written while it lives";
}

// A value whose text is costly to build; counts how often it is built.
struct Costly {
  int* builds;
  std::string display() const {
    ++*builds;
    return "costly";
  }
};

// Nothing is installed in this process (the set-up tests run in children), so debug records reach
// no output; only an observer makes them worth formatting.
TEST(LoggerTest, FormatsMessagesAndFieldsOnlyForRecordsThatAreTaken) {
  int builds = 0;
  const Costly costly{&builds};
  const auto write_both = [&] {
    kEngineLog.debug("值: {}", costly);
    kEngineLog.debug("字段",
                     {field("value", costly), field("lazy", [&] { return costly.display(); })});
  };

  ASSERT_FALSE(kEngineLog.enabled(Level::Debug));
  write_both();
  EXPECT_EQ(builds, 0);

  LogCapture capture;
  write_both();
  EXPECT_EQ(builds, 3) << "each value is built once per record";
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "值: costly");
  EXPECT_EQ(records[1].fields, (std::vector<RecordField>{{"value", "costly"}, {"lazy", "costly"}}));
}

}  // namespace
}  // namespace halvex_core::logging
