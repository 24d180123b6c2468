#include "storage/migration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "config/config_file.hpp"
#include "os_text.hpp"
#include "storage/theme_library.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;
using halvex_core::config::kConfigFileCap;
using halvex_core::logging::Level;
using halvex_core::logging::Record;
using halvex_core::test_support::LogCapture;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A legacy directory as an older version left it: its configuration, and a themes folder with
// files beside things that are no theme files.
class LegacyMigration : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_legacy / "themes" / "nested");
    write_file(m_legacy / "config.json", R"({"activeTheme":"ocean"})");
    ::chmod((m_legacy / "config.json").c_str(), 0644);
    write_file(m_legacy / "themes" / "ocean.halvex-theme.json", "ocean");
    ::chmod((m_legacy / "themes" / "ocean.halvex-theme.json").c_str(), 0640);
    write_file(m_legacy / "themes" / "dawn.halvex-theme.json", "dawn");
    write_file(m_legacy / "themes" / "nested" / "deep.json", "deep");
    write_file(m_temp.root() / "secret", "outside");
    fs::create_symlink(m_temp.root() / "secret", m_legacy / "themes" / "link.json");
    ASSERT_EQ(::mkfifo((m_legacy / "themes" / "pipe.json").c_str(), 0644), 0);
  }

  TempHome m_temp;
  fs::path m_legacy = m_temp.root() / "legacy";
  fs::path m_home = m_temp.data_home();
};

TEST_F(LegacyMigration, CopiesTheConfigurationAndTheRegularThemeFilesOnly) {
  ASSERT_TRUE(migrate_legacy_config(m_temp.environment(), m_legacy));
  EXPECT_EQ(read_file(m_home / "config.json"), R"({"activeTheme":"ocean"})");
  EXPECT_EQ(mode_of(m_home / "config.json"), 0600u);
  EXPECT_EQ(names_in(m_home / "themes"),
            (std::vector<std::string>{"dawn.halvex-theme.json", "ocean.halvex-theme.json"}));
  EXPECT_EQ(read_file(m_home / "themes" / "ocean.halvex-theme.json"), "ocean");
  EXPECT_EQ(mode_of(m_home / "themes" / "ocean.halvex-theme.json"), 0640u);
  EXPECT_EQ(mode_of(m_home / "themes"), 0700u);
  EXPECT_EQ(mode_of(m_home), 0700u);
}

// A theme file the library would refuse to read is not copied: a huge one would fill the disk.
TEST_F(LegacyMigration, LeavesThemeFilesOverTheLibrarysCapBehind) {
  write_file(m_legacy / "themes" / "at-cap.halvex-theme.json", std::string(kThemeDocumentCap, ' '));
  write_file(m_legacy / "themes" / "over-cap.halvex-theme.json",
             std::string(kThemeDocumentCap + 1, ' '));
  ASSERT_TRUE(migrate_legacy_config(m_temp.environment(), m_legacy));
  EXPECT_EQ(names_in(m_home / "themes"),
            (std::vector<std::string>{"at-cap.halvex-theme.json", "dawn.halvex-theme.json",
                                      "ocean.halvex-theme.json"}));
  EXPECT_EQ(fs::file_size(m_home / "themes" / "at-cap.halvex-theme.json"), kThemeDocumentCap);
  EXPECT_TRUE(fs::exists(m_legacy / "themes" / "over-cap.halvex-theme.json"));
}

// A configuration larger than the data home would read stays behind like a theme file over the
// library's cap, with a WARN; the themes still come over and nothing fails.
TEST(Migration, LeavesAConfigurationOverItsCapBehindAndStillCarriesTheThemes) {
  struct Case {
    const char* name;
    std::size_t size;
    bool copied;
  };
  const Case cases[] = {
      {"at the cap", kConfigFileCap, true},
      {"one byte over the cap", kConfigFileCap + 1, false},
      {"2 MiB", 2 * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome temp;
    const fs::path legacy = temp.root() / "legacy";
    fs::create_directories(legacy / "themes");
    const std::string text = "{}" + std::string(c.size - 2, ' ');
    write_file(legacy / "config.json", text);
    write_file(legacy / "themes" / "ocean.halvex-theme.json", "ocean");
    LogCapture logs;
    ASSERT_TRUE(migrate_legacy_config(temp.environment(), legacy));
    EXPECT_EQ(fs::exists(temp.data_home() / "config.json"), c.copied);
    EXPECT_EQ(read_file(legacy / "config.json"), text);
    EXPECT_EQ(names_in(temp.data_home() / "themes"),
              std::vector<std::string>{"ocean.halvex-theme.json"});
    std::vector<Record> warnings;
    for (const auto& r : logs.records()) {
      if (r.level == Level::Warn) warnings.push_back(r);
    }
    if (c.copied) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].message, "旧版 config.json 超过 1048576 字节上限，未迁移");
    EXPECT_EQ(warnings[0].field("path"), (legacy / "config.json").string());
  }
}

TEST_F(LegacyMigration, DoesNothingOnceTheDataHomeHasAConfiguration) {
  fs::create_directories(m_home);
  write_file(m_home / "config.json", "mine");
  ASSERT_TRUE(migrate_legacy_config(m_temp.environment(), m_legacy));
  EXPECT_EQ(read_file(m_home / "config.json"), "mine");
  EXPECT_EQ(names_in(m_home), std::vector<std::string>{"config.json"});
}

TEST_F(LegacyMigration, LeavesAnExistingThemesDirectoryAlone) {
  fs::create_directories(m_home / "themes");
  write_file(m_home / "themes" / "own.json", "own");
  ASSERT_TRUE(migrate_legacy_config(m_temp.environment(), m_legacy));
  EXPECT_EQ(read_file(m_home / "config.json"), R"({"activeTheme":"ocean"})");
  EXPECT_EQ(names_in(m_home / "themes"), std::vector<std::string>{"own.json"});
}

TEST_F(LegacyMigration, ALinkInPlaceOfTheConfigurationIsReplacedNotFollowed) {
  fs::create_directories(m_home);
  fs::create_symlink(m_temp.root() / "planted", m_home / "config.json");
  ASSERT_TRUE(migrate_legacy_config(m_temp.environment(), m_legacy));
  EXPECT_FALSE(fs::exists(m_temp.root() / "planted"));
  EXPECT_FALSE(fs::is_symlink(m_home / "config.json"));
  EXPECT_EQ(read_file(m_home / "config.json"), R"({"activeTheme":"ocean"})");
}

TEST_F(LegacyMigration, RefusesAConfigurationThatIsNoFileInsteadOfWaitingOnIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome temp;
    fs::create_directories(temp.root() / "legacy");
    c.make(temp.root() / "legacy" / "config.json");
    const auto migrated = migrate_legacy_config(temp.environment(), temp.root() / "legacy");
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().display(), os_text(EINVAL));
    EXPECT_FALSE(fs::exists(temp.data_home() / "config.json"));
  }
}

TEST(Migration, WithoutALegacyDirectoryOnlyTheDataHomeIsMade) {
  TempHome temp;
  ASSERT_TRUE(migrate_legacy_config(temp.environment(), temp.root() / "absent"));
  EXPECT_EQ(names_in(temp.data_home()), std::vector<std::string>{});
  EXPECT_EQ(mode_of(temp.data_home()), 0700u);

  TempHome blocked;
  write_file(blocked.root() / "file", "x");
  blocked.set("HALVEX_HOME", (blocked.root() / "file").string());
  const auto failed = migrate_legacy_config(blocked.environment(), blocked.root() / "absent");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), os_text(EEXIST));
}

TEST(CopyDir, NeverWritesThroughALinkInTheTarget) {
  constexpr std::size_t kCap = 1024;
  TempHome temp;
  fs::create_directories(temp.root() / "from");
  fs::create_directories(temp.root() / "to");
  write_file(temp.root() / "from" / "a.json", "new");
  write_file(temp.root() / "outside", "untouched");
  fs::create_symlink(temp.root() / "outside", temp.root() / "to" / "a.json");
  const auto copied = copy_dir(temp.root() / "from", temp.root() / "to", kCap);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().display(), os_text(ELOOP));
  EXPECT_EQ(read_file(temp.root() / "outside"), "untouched");

  // A missing source, and a file where the target belongs.
  const auto no_source = copy_dir(temp.root() / "absent", temp.root() / "to2", kCap);
  ASSERT_FALSE(no_source);
  EXPECT_EQ(no_source.error().display(), os_text(ENOENT));
  const auto file_target = copy_dir(temp.root() / "from", temp.root() / "outside", kCap);
  ASSERT_FALSE(file_target);
  EXPECT_EQ(file_target.error().display(), os_text(EEXIST));
}

}  // namespace
}  // namespace halvex_lib::storage
