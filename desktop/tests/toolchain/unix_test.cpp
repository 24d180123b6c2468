#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/toolchain_fixtures.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/unix/paths.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubsequenceOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::string r = kFffd;
  const Case cases[] = {
      {"ascii and CJK unchanged", "abc 工具链", "abc 工具链"},
      {"lone continuation byte", "a\x80z", "a" + r + "z"},
      {"truncated three-byte sequence is one replacement", "a\xE5\xB7z", "a" + r + "z"},
      {"truncated at the end", "ok\xE5\xB7", "ok" + r},
      {"overlong two-byte form", "\xC0\xAF", r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"invalid lead bytes", "\xF5\xFF", r + r},
      {"four-byte scalar kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"bad byte inside a sequence restarts there", "\xE5\x41", r + "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = lossy_utf8(c.bytes);
    EXPECT_EQ(out, c.expected);
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected);
  }
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"ASCII blanks and line breaks", " \t\r\n x y \n\v\f", "x y"},
      {"NEL, NBSP, ideographic space, line separator", "\xC2\x85\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8",
       "x"},
      {"en quad to hair space and narrow NBSP", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF", "x"},
      {"zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"only white space", " \n\t\xE3\x80\x80", ""},
      {"empty", "", ""},
      {"interior kept", "a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.text), c.expected);
  }
}

TEST(FirstScalars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(first_scalars("工具链abc", 2), "工具");
  EXPECT_EQ(first_scalars("ab\xF0\x9F\x98\x80z", 3), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(first_scalars("abc", 10), "abc");
  EXPECT_EQ(first_scalars("abc", 0), "");
}

TEST(CompareComponents, RootedPathsComeBeforeRelativeOnes) {
  struct Case {
    const char* a;
    const char* b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {"/usr/bin/node", "./node", std::strong_ordering::less},
      {"/usr/bin/node", "node", std::strong_ordering::less},
      {"./node", "../node", std::strong_ordering::less},
      {"../node", "node", std::strong_ordering::less},
      {"/bin/node", "/usr/bin/node", std::strong_ordering::less},
      {"/a", "/a/b", std::strong_ordering::less},
      {"/a//b/", "/a/b", std::strong_ordering::equal},
      {"/a/./b", "/a/b", std::strong_ordering::equal},
      {"./a", "a", std::strong_ordering::less},
      {"/B", "/a", std::strong_ordering::less},
      {"/a-b", "/a/b", std::strong_ordering::greater},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_components(c.a, c.b), c.expected);
    EXPECT_EQ(compare_components(c.b, c.a), 0 <=> (c.expected <=> 0));
  }
}

TEST(ParentOf, RootAndEmptyPathHaveNoParent) {
  struct Case {
    const char* path;
    std::optional<fs::path> parent;
  };
  const Case cases[] = {
      {"/usr/bin/node", fs::path("/usr/bin")},
      {"/node", fs::path("/")},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"node", fs::path("")},
      {"a/b/", fs::path("a")},
      {"./node", fs::path(".")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parent_of(c.path), c.parent);
  }
}

TEST(IsExistingFile, FollowsLinksAndCountsOnlyRegularFiles) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "dir");
  fs::create_symlink(dir / "file", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "loop", dir / "loop");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(is_existing_file(dir / "file"));
  EXPECT_TRUE(is_existing_file(dir / "link"));
  EXPECT_FALSE(is_existing_file(dir / "dir"));
  EXPECT_FALSE(is_existing_file(dir / "dangling"));
  EXPECT_FALSE(is_existing_file(dir / "loop"));
  EXPECT_FALSE(is_existing_file(dir / "fifo"));
  EXPECT_FALSE(is_existing_file(dir / "missing"));
  // Cut at the NUL it would name the existing file.
  EXPECT_FALSE(is_existing_file((dir / "file").string() + std::string(1, '\0') + "x"));
}

TEST(HostEnv, SnapshotHoldsTheEnvironmentHomeAndWorkingDirectory) {
  const HostEnv env = HostEnv::from_process();
  ASSERT_TRUE(env.get("PATH").has_value());
  EXPECT_EQ(*env.get("PATH"), std::getenv("PATH"));
  ASSERT_TRUE(env.home.has_value());
  EXPECT_FALSE(env.home->empty());
  ASSERT_TRUE(env.cwd.has_value());
  EXPECT_EQ(*env.cwd, fs::current_path());

  HostEnv edited = env;
  edited.set("HALVEX_TEST_X", "1");
  edited.set("HALVEX_TEST_X", "2");
  EXPECT_EQ(edited.get("HALVEX_TEST_X"), "2");
  EXPECT_EQ(edited.variables.size(), env.variables.size() + 1);
  edited.remove("HALVEX_TEST_X");
  EXPECT_FALSE(edited.get("HALVEX_TEST_X").has_value());
}

}  // namespace
}  // namespace halvex_lib::toolchain
