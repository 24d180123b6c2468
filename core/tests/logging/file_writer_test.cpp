#include "logging/file_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "base/regular_file.hpp"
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

// The exit paths' flush: it returns, saying so, when the lines are not written in its time (here
// no thread writes them), and waits for them otherwise.
TEST_F(FileWriterTest, ABoundedFlushReturnsWithoutTheLinesWhenNothingWritesThem) {
  auto writer = DailyFileWriter::open(m_dir, kMorning, /*capacity=*/8, /*start_thread=*/false);
  ASSERT_TRUE(writer) << writer.error().display();
  ASSERT_TRUE((*writer)->submit(kMorning, "queued\n"));
  EXPECT_FALSE((*writer)->flush_for(std::chrono::milliseconds(20)));
  EXPECT_EQ(read("halvex.log.2026-12-14"), "");

  (*writer)->start();
  EXPECT_TRUE((*writer)->flush_for(std::chrono::minutes(5)));
  EXPECT_EQ(read("halvex.log.2026-12-14"), "queued\n");
}

TEST_F(FileWriterTest, UnopenableFileIsReportedWithTheSystemText) {
  fs::create_directory(m_dir / "halvex.log.2026-12-14");
  auto writer = DailyFileWriter::open(m_dir, kMorning);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().display(), "Is a directory");
  EXPECT_EQ(writer.error(),
            (LoggingError{LoggingError::Kind::OpenFile, {EISDIR, std::system_category()}}));
}

// What may stand at a day's name in place of the log file. A FIFO is made with or without a
// reader the test holds: without one, a blocking open would wait for good; with one, the open
// succeeds and only the file's type shows it is no log file.
struct Planted {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool reader;
  std::error_code error;  // of an open at today's name
};

const Planted kPlanted[] = {
    {"a FIFO without a reader",
     [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     false,
     {ENXIO, std::system_category()}},
    {"a FIFO with a reader", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     true, base::not_regular_file_error()},
    {"a directory",
     [](const fs::path& p) { fs::create_directory(p); },
     false,
     {EISDIR, std::system_category()}},
    {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false,
     base::not_regular_file_error()},
};

// A FIFO's reader, opened without waiting for a writer; closed with the object.
class FifoReader {
 public:
  explicit FifoReader(const fs::path& fifo)
      : m_fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  bool is_open() const { return m_fd >= 0; }
  // Whether a writer has put anything into the FIFO.
  bool received() const {
    char byte = 0;
    return ::read(m_fd, &byte, 1) > 0;
  }

 private:
  int m_fd;
};

TEST_F(FileWriterTest, OpensOnlyARegularFileAndWaitsOnNothingElse) {
  for (const auto& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const fs::path dir = m_dir / c.name;
    fs::create_directory(dir);
    const fs::path today = dir / "halvex.log.2026-12-14";
    c.make(today);
    std::optional<FifoReader> reader;
    if (c.reader) {
      reader.emplace(today);
      ASSERT_TRUE(reader->is_open());
    }

    const auto writer = DailyFileWriter::open(dir, kMorning);

    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), (LoggingError{LoggingError::Kind::OpenFile, c.error}));
    EXPECT_EQ(writer.error().display(), c.error.message());
    if (reader) {
      EXPECT_FALSE(reader->received());
    }
  }
  const LoggingError not_regular{LoggingError::Kind::OpenFile, base::not_regular_file_error()};
  EXPECT_EQ(not_regular.display(), "not a regular file");

  // A link to a regular file is followed, as before.
  { std::ofstream(m_dir / "elsewhere") << "kept\n"; }
  fs::create_symlink(m_dir / "elsewhere", m_dir / "halvex.log.2026-12-14");
  auto writer = DailyFileWriter::open(m_dir, kMorning);
  ASSERT_TRUE(writer) << writer.error().display();
  ASSERT_TRUE((*writer)->submit(kMorning, "through the link\n"));
  (*writer)->flush();
  EXPECT_EQ(read("elsewhere"), "kept\nthrough the link\n");
}

// At midnight the next day's name holds no file to write: the lines stay in the day's file, and
// neither the writer nor a flush waits on what stands there.
TEST_F(FileWriterTest, StaysOnTheOpenFileWhenTheNextDaysIsNoRegularFile) {
  for (const auto& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const fs::path dir = m_dir / c.name;
    fs::create_directory(dir);
    auto writer = DailyFileWriter::open(dir, kMorning);
    ASSERT_TRUE(writer) << writer.error().display();
    const fs::path tomorrow = dir / "halvex.log.2026-12-15";
    c.make(tomorrow);
    std::optional<FifoReader> reader;
    if (c.reader) {
      reader.emplace(tomorrow);
      ASSERT_TRUE(reader->is_open());
    }

    ASSERT_TRUE((*writer)->submit(kMorning, "morning\n"));
    ASSERT_TRUE((*writer)->submit(kMorning + hours(14), "after midnight\n"));
    ASSERT_TRUE((*writer)->submit(kMorning + hours(15), "an hour later\n"));
    (*writer)->flush();

    std::ifstream in(dir / "halvex.log.2026-12-14");
    std::stringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), "morning\nafter midnight\nan hour later\n");
    if (reader) {
      EXPECT_FALSE(reader->received());
    }
  }
}

}  // namespace
}  // namespace halvex_core::logging
