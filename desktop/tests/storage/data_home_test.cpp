#include "storage/data_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "os_text.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

TEST(DataHome, IsHalvexHomeWhenGivenElseDotHalvexInTheHome) {
  const TempHome temp;
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<fs::path> home;
    std::string expected;
  };
  const Case cases[] = {
      {"given, used as it stands",
       {{"HALVEX_HOME", "/srv/x/../halvex"}},
       "/home/u",
       "/srv/x/../halvex"},
      {"relative, not made absolute", {{"HALVEX_HOME", "rel/dir"}}, "/home/u", "rel/dir"},
      {"empty counts as unset", {{"HALVEX_HOME", ""}}, "/home/u", "/home/u/.halvex"},
      {"unset", {}, "/home/u", "/home/u/.halvex"},
      {"given needs no home", {{"HALVEX_HOME", "/d"}}, std::nullopt, "/d"},
      {"no home", {}, std::nullopt, "无法确定用户家目录"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = halvex_home(Environment::fixed(c.variables, c.home));
    EXPECT_EQ(home ? home->string() : home.error().display(), c.expected);
  }
}

TEST(DataHome, EnsureHomeCreatesItPrivateAndTightensItOnEveryCall) {
  const TempHome temp;
  const auto env = temp.environment();
  ASSERT_TRUE(fs::create_directories(temp.root() / "data"));
  ASSERT_EQ(::chmod(temp.data_home().c_str(), 0755), 0);
  write_file(temp.data_home() / "keep.txt", "mine");
  ASSERT_EQ(::chmod((temp.data_home() / "keep.txt").c_str(), 0644), 0);

  const auto home = ensure_home(env);
  ASSERT_TRUE(home) << home.error().display();
  EXPECT_EQ(*home, temp.data_home());
  EXPECT_EQ(mode_of(*home), 0700u);
  EXPECT_EQ(read_file(*home / "keep.txt"), "mine");
  EXPECT_EQ(mode_of(*home / "keep.txt"), 0644u);

  ASSERT_EQ(::chmod(home->c_str(), 0777), 0);
  ASSERT_TRUE(ensure_home(env));
  EXPECT_EQ(mode_of(*home), 0700u);

  // Missing parents are made too, and the home of the user is used without HALVEX_HOME.
  TempHome nested;
  nested.set("HALVEX_HOME", (nested.root() / "a" / "b" / "c").string());
  ASSERT_TRUE(ensure_home(nested.environment()));
  EXPECT_EQ(mode_of(nested.root() / "a" / "b" / "c"), 0700u);
  const auto dotted = ensure_home(nested.environment_without_data_home());
  ASSERT_TRUE(dotted);
  EXPECT_EQ(*dotted, nested.home() / ".halvex");
  EXPECT_EQ(mode_of(*dotted), 0700u);
}

TEST(DataHome, RelativeHalvexHomeIsTakenFromTheWorkingDirectory) {
  const TempHome temp;
  const fs::path before = fs::current_path();
  fs::current_path(temp.root());
  TempHome named;
  named.set("HALVEX_HOME", "relative-home");
  const auto home = ensure_home(named.environment());
  fs::current_path(before);
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, fs::path("relative-home"));
  EXPECT_EQ(mode_of(temp.root() / "relative-home"), 0700u);
}

TEST(DataHome, LogsDirProtectsDesktopOnly) {
  const TempHome temp;
  const mode_t mask = ::umask(022);
  const auto dir = logs_dir(temp.environment());
  ::umask(mask);
  ASSERT_TRUE(dir) << dir.error().display();
  EXPECT_EQ(*dir, temp.data_home() / "logs" / "desktop");
  EXPECT_EQ(mode_of(temp.data_home()), 0700u);
  EXPECT_EQ(mode_of(temp.data_home() / "logs"), 0755u);
  EXPECT_EQ(mode_of(*dir), 0700u);
}

// CI runs as root, which no permission bit stops: every failure here is made with a file where a
// directory belongs.
TEST(DataHome, FailuresAreTheSystemsTextWithoutAPath) {
  const TempHome temp;
  write_file(temp.root() / "file", "x");
  struct Case {
    const char* name;
    fs::path data_home;
    std::function<StorageResult<void>(const Environment&)> run;
    int error;
  };
  const auto ensure = [](const Environment& env) -> StorageResult<void> {
    auto home = ensure_home(env);
    if (!home) return std::unexpected(home.error());
    return {};
  };
  const auto logs = [](const Environment& env) -> StorageResult<void> {
    auto dir = logs_dir(env);
    if (!dir) return std::unexpected(dir.error());
    return {};
  };
  const auto write_config = [](const Environment& env) {
    return write_private_file(fs::path(*env.variable("HALVEX_HOME")) / "config.json", "{}");
  };
  const Case cases[] = {
      {"data home is a file", temp.root() / "file", ensure, EEXIST},
      {"data home below a file", temp.root() / "file" / "home", ensure, ENOTDIR},
      {"logs is a file", temp.root() / "with-logs", logs, ENOTDIR},
      {"private file below a file", temp.root() / "file" / "home", write_config, ENOTDIR},
  };
  fs::create_directories(temp.root() / "with-logs");
  write_file(temp.root() / "with-logs" / "logs", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome named;
    named.set("HALVEX_HOME", c.data_home.string());
    const auto result = c.run(named.environment());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), os_text(c.error));
  }
  EXPECT_EQ(read_file(temp.root() / "file"), "x");
}

TEST(PrivateFile, WritesTextAndBytesPrivatelyOverWhateverWasThere) {
  const TempHome temp;
  const fs::path dir = temp.root() / "made" / "here";
  const fs::path file = dir / "config.json";
  ASSERT_TRUE(write_private_file(file, std::string_view("{\n  \"a\": 1\n}")));
  EXPECT_EQ(read_file(file), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);

  // An existing file readable by all is replaced by a private one; bytes need not be text.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  const std::vector<std::uint8_t> bytes{0x00, 0xff, 0x7b, 0x0a};
  ASSERT_TRUE(write_private_file(file, std::span<const std::uint8_t>(bytes)));
  EXPECT_EQ(read_file(file), std::string("\x00\xff{\n", 4));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);

  // A directory where the file belongs: the system's text, the directory untouched.
  fs::create_directories(dir / "taken" / "inner");
  const auto refused = write_private_file(dir / "taken", std::string_view("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), os_text(EISDIR));
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "taken"}));
}

}  // namespace
}  // namespace halvex_lib::storage
