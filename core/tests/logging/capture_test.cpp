#include "logging/capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halvex_core::logging {
namespace {

using namespace std::chrono_literals;

TEST(LogCaptureTest, SeesEveryLevelWithTargetAndUnescapedFields) {
  LogCapture capture;
  const auto log = logger("halvex_core::engine");
  EXPECT_TRUE(log.enabled(Level::Debug));
  log.debug("调试");
  log.warn("SET_SCENE 被设备拒绝: BUSY", {field("wire_scene", "OutputScene {\n}"), field("generation", 2u)});

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[1].level, Level::Warn);
  EXPECT_EQ(records[1].target, "halvex_core::engine");
  EXPECT_EQ(records[1].message, "SET_SCENE 被设备拒绝: BUSY");
  EXPECT_EQ(records[1].field("wire_scene"), "OutputScene {\n}");
  EXPECT_EQ(records[1].field("generation"), "2");
  EXPECT_EQ(records[1].field("missing"), std::nullopt);
  EXPECT_EQ(capture.messages(Level::Warn), std::vector<std::string>{"SET_SCENE 被设备拒绝: BUSY"});
}

TEST(LogCaptureTest, WaitsForRecordsFromOtherThreadsAndStopsWhenGone) {
  std::optional<LogCapture> capture(std::in_place);
  std::thread writer([] {
    for (int i = 0; i < 3; ++i) {
      logger("halvex_core::engine").error(fmt::format("SCENE 下发失败: {}", i));
    }
  });
  EXPECT_TRUE(capture->wait_for_count(Level::Error, 3, 10s));
  writer.join();
  EXPECT_EQ(capture->messages(Level::Error),
            (std::vector<std::string>{"SCENE 下发失败: 0", "SCENE 下发失败: 1", "SCENE 下发失败: 2"}));
  EXPECT_FALSE(capture->wait_for_count(Level::Error, 4, 1ms));

  capture.reset();
  LogCapture later;
  EXPECT_TRUE(later.records().empty()) << "a capture sees only what is written while it lives";
}

}  // namespace
}  // namespace halvex_core::logging
