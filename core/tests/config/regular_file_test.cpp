// The guarded whole-file read under config.json, the theme files and the toolchain's files: what it
// refuses, that it refuses without blocking or reading past its cap.

#include "base/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace halvex_core::base {
namespace {

namespace fs = std::filesystem;

class ReadRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "halvex-regular-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
  }

  fs::path write(const char* name, const std::string& bytes) {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
    return m_dir / name;
  }

  fs::path m_dir;
};

std::error_code system(int code) {
  return {code, std::system_category()};
}

TEST_F(ReadRegularFile, ReadsARegularFileUpToItsCap) {
  const std::string bytes = std::string("a\0b", 3) + std::string(20000, 'x');
  const fs::path file = write("file", bytes);
  constexpr std::size_t kLargestCap = std::numeric_limits<std::size_t>::max();
  ASSERT_EQ(::symlink(file.c_str(), (m_dir / "link").c_str()), 0);
  struct Case {
    const char* name;
    fs::path path;
    std::size_t cap;
    Result<std::string, std::error_code> expected;
  };
  const Case cases[] = {
      {"the largest cap", file, kLargestCap, bytes},
      {"exactly the cap", file, bytes.size(), bytes},
      {"one byte over the cap", file, bytes.size() - 1, std::unexpected(system(EFBIG))},
      {"through a link", m_dir / "link", kLargestCap, bytes},
      {"an empty file", write("empty", ""), 0, std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_regular_file(c.path, c.cap), c.expected);
  }
}

TEST_F(ReadRegularFile, RefusesWhatIsNoRegularFileWithoutBlockingOrReadingIt) {
  fs::create_directory(m_dir / "dir");
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (m_dir / "zero").c_str()), 0);
  // 50 MB that take no disk: refused by its size before a byte is read.
  const fs::path sparse = m_dir / "sparse";
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 50'000'000), 0);
    ::close(fd);
  }
  write("file", "x");
  struct Case {
    const char* name;
    fs::path path;
    std::error_code error;
  };
  const Case cases[] = {
      {"a directory", m_dir / "dir", system(EISDIR)},
      // No writer ever opens the FIFO: a blocking open or read would hang here.
      {"a FIFO", m_dir / "fifo", not_regular_file_error()},
      // Read to its end, it would fill memory until the process is killed.
      {"a link to /dev/zero", m_dir / "zero", not_regular_file_error()},
      {"a 50 MB file over a 1 MiB cap", sparse, system(EFBIG)},
      {"missing", m_dir / "missing", system(ENOENT)},
      // Cut at the NUL it would name the existing file.
      {"a path with a NUL", (m_dir / "file").string() + std::string(1, '\0') + "x", system(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_regular_file(c.path, 1024 * 1024);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_EQ(not_regular_file_error().message(), "not a regular file");
}

}  // namespace
}  // namespace halvex_core::base
