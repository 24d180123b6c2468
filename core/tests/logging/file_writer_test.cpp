#include "logging/file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/logging.hpp"

namespace halvex_core::logging {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "halvex-filewriter-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string read(const std::string& name) const {
    std::ifstream in(m_dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path m_dir;
};

// 2026-12-14T10:00:00Z
const system_clock::time_point kMorning = system_clock::time_point(seconds(1797242400));

TEST_F(FileWriterTest, LinesGoToTheFileOfTheirUtcDayAndDatesOnlyMoveForward) {
  { std::ofstream(m_dir / "halvex.log.2026-12-14") << "kept from an earlier run\n"; }
  auto writer = DailyFileWriter::open(m_dir, kMorning);
  ASSERT_TRUE(writer) << writer.error().display();

  ASSERT_TRUE((*writer)->submit(kMorning, "morning\n"));
  ASSERT_TRUE((*writer)->submit(kMorning + hours(13), "hours later, before midnight\n"));
  ASSERT_TRUE((*writer)->submit(kMorning + hours(14), "after midnight\n"));
  ASSERT_TRUE((*writer)->submit(kMorning + hours(13) + std::chrono::minutes(59),
                                "late arrival from yesterday\n"));
  (*writer)->flush();

  EXPECT_EQ(read("halvex.log.2026-12-14"),
            "kept from an earlier run\nmorning\nhours later, before midnight\n");
  EXPECT_EQ(read("halvex.log.2026-12-15"), "after midnight\nlate arrival from yesterday\n");

  struct stat st {};
  ASSERT_EQ(::stat((m_dir / "halvex.log.2026-12-15").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileWriterTest, FullQueueDropsNewLinesWithoutBlocking) {
  auto writer = DailyFileWriter::open(m_dir, kMorning, /*capacity=*/2, /*start_thread=*/false);
  ASSERT_TRUE(writer) << writer.error().display();

  EXPECT_TRUE((*writer)->submit(kMorning, "one\n"));
  EXPECT_TRUE((*writer)->submit(kMorning, "two\n"));
  EXPECT_FALSE((*writer)->submit(kMorning, "three\n"));

  (*writer)->start();
  (*writer)->flush();
  EXPECT_TRUE((*writer)->submit(kMorning, "four\n")) << "room again once written";
  (*writer)->stop();
  EXPECT_FALSE((*writer)->submit(kMorning, "five\n")) << "stopped";

  EXPECT_EQ(read("halvex.log.2026-12-14"), "one\ntwo\nfour\n");
}

TEST_F(FileWriterTest, UnopenableFileIsReportedWithTheSystemText) {
  fs::create_directory(m_dir / "halvex.log.2026-12-14");
  auto writer = DailyFileWriter::open(m_dir, kMorning);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "Is a directory");
  EXPECT_EQ(writer.error(), (LoggingError{LoggingError::Kind::OpenFile, EISDIR}));
}

}  // namespace
}  // namespace halvex_core::logging
