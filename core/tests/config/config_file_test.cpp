#include "config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "support/log_capture.hpp"

namespace halvex_core::config {
namespace {

namespace fs = std::filesystem;

// "{system text} (os error {n})", the form of every failure of a private-file write.
std::string std_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "halvex-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    m_dir = tmpl;
    m_file = m_dir / "config.json";
  }
  void TearDown() override { fs::remove_all(m_dir); }

  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }

  std::vector<std::string> names_in_dir() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path m_dir;
  fs::path m_file;
};

const AppConfig kSaved{
    1,     "neon",       25679, RememberedDevice{"hci0/dev_aa", "Brisolt-01"}, "secret-token",
    false, "horizontal", "dark"};

TEST_F(ConfigFileTest, LoadTurnsEveryFileStateIntoAConfiguration) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& file);
    AppConfig config;
    std::optional<std::string> warning_prefix;
    bool unreadable;
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}, AppConfig{}, std::nullopt, false},
      {"directory in its place", [](const fs::path& f) { fs::create_directory(f); }, AppConfig{},
       "读取 config 失败: Is a directory", true},
      {"bytes that are not UTF-8",
       [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "{\"token\":\"\xff\"}"; },
       AppConfig{}, "读取 config 失败: ", true},
      // A read that waited for a writer, or read on for ever, would hang the test.
      {"a FIFO in its place", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       AppConfig{}, "读取 config 失败: not a regular file", true},
      {"a link to /dev/zero",
       [](const fs::path& f) { ASSERT_EQ(::symlink("/dev/zero", f.c_str()), 0); }, AppConfig{},
       "读取 config 失败: not a regular file", true},
      {"valid text one byte over the cap",
       [](const fs::path& f) { std::ofstream(f) << "{}" << std::string(kConfigFileCap - 1, ' '); },
       AppConfig{}, "读取 config 失败: File too large", true},
      {"valid text of exactly the cap",
       [](const fs::path& f) { std::ofstream(f) << "{}" << std::string(kConfigFileCap - 2, ' '); },
       AppConfig{}, std::nullopt, false},
      {"text that is not JSON", [](const fs::path& f) { std::ofstream(f) << "activeTheme = neon"; },
       AppConfig{}, "config 解析失败回退默认: ", true},
      {"repaired text",
       [](const fs::path& f) { std::ofstream(f) << R"({"activeTheme":"neon","themeMode":"x"})"; },
       [] {
         AppConfig c;
         c.active_theme = "neon";
         return c;
       }(),
       "theme_mode 非法(x), 回退 dark", false},
      {"valid text", [](const fs::path& f) { std::ofstream(f) << kSaved.to_json(); }, kSaved,
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_file);
    c.prepare(m_file);
    ConfigFile config_file(m_file);
    const auto loaded = config_file.load();
    EXPECT_EQ(loaded.config, c.config);
    EXPECT_EQ(loaded.unreadable, c.unreadable);
    EXPECT_EQ(loaded.warning.has_value(), c.warning_prefix.has_value());
    if (loaded.warning && c.warning_prefix) {
      EXPECT_TRUE(loaded.warning->starts_with(*c.warning_prefix)) << *loaded.warning;
    }
  }
}

// A direct write with the default mode would leave a 0666 file under this umask, readable by
// everyone while the token is in it.
TEST_F(ConfigFileTest, SavedFileIsPrivateAndPrettyEvenOverAnOpenFile) {
  write(m_file, "{}");
  fs::permissions(m_file, fs::perms(0644));
  const mode_t old_umask = ::umask(0);
  ConfigFile config_file(m_file);
  const auto saved = config_file.save(kSaved);
  ::umask(old_umask);
  ASSERT_TRUE(saved) << saved.error().display();

  EXPECT_EQ(mode_of(m_file), 0600u);
  EXPECT_EQ(read(m_file), kSaved.to_json());
  EXPECT_EQ(read(m_file).substr(0, 17), "{\n  \"version\": 1,");
  EXPECT_EQ(names_in_dir(), std::vector<std::string>{"config.json"}) << "no temporary file left";
}

TEST_F(ConfigFileTest, UnreadableFileIsKeptAsBakBeforeTheFirstSave) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& file);
    bool kept;
  };
  const Case cases[] = {
      {"text that is not a configuration",
       [](const fs::path& f) { std::ofstream(f) << R"({"autostart":"yes"})"; }, true},
      {"directory in its place", [](const fs::path& f) { fs::create_directories(f / "inner"); },
       true},
      // Kept promptly: the save neither opens nor waits on it.
      {"a FIFO in its place", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       true},
      {"repaired text is not kept",
       [](const fs::path& f) { std::ofstream(f) << R"({"version":7})"; }, false},
      {"missing file", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_file);
    fs::remove_all(m_dir / "config.json.bak");
    c.prepare(m_file);
    const std::string original = fs::is_regular_file(m_file) ? read(m_file) : "";
    const fs::file_type type = fs::symlink_status(m_file).type();

    test_support::LogCapture capture;
    ConfigFile config_file(m_file);
    (void)config_file.load();
    ASSERT_TRUE(config_file.save(AppConfig{}));

    EXPECT_EQ(read(m_file), AppConfig{}.to_json());
    EXPECT_EQ(fs::exists(fs::symlink_status(m_dir / "config.json.bak")), c.kept);
    EXPECT_EQ(capture.messages(logging::Level::Warn).size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(fs::symlink_status(m_dir / "config.json.bak").type(), type);
    }
    if (c.kept && !original.empty()) {
      EXPECT_EQ(read(m_dir / "config.json.bak"), original);
    }

    // Only the first save moves the file aside; later saves leave the copy alone.
    ASSERT_TRUE(config_file.save(kSaved));
    EXPECT_EQ(read(m_file), kSaved.to_json());
    if (c.kept && !original.empty()) {
      EXPECT_EQ(read(m_dir / "config.json.bak"), original);
    }
    EXPECT_EQ(capture.messages(logging::Level::Warn).size(), c.kept ? 1u : 0u);
  }
}

TEST_F(ConfigFileTest, SaveThatCannotKeepTheUnreadableFileLeavesItInPlace) {
  write(m_file, "not json");
  fs::create_directories(m_dir / "config.json.bak" / "occupied");
  ConfigFile config_file(m_file);
  (void)config_file.load();
  const auto saved = config_file.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (FileError{EISDIR, m_dir / "config.json.bak"}));
  EXPECT_EQ(saved.error().display(), std_error_text(EISDIR));
  EXPECT_EQ(read(m_file), "not json");
}

TEST_F(ConfigFileTest, SaveIntoAMissingDirectoryFails) {
  ConfigFile config_file(m_dir / "absent" / "config.json");
  const auto saved = config_file.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (FileError{ENOENT, m_dir / "absent" / "config.json"}));
  EXPECT_EQ(saved.error().display(), std_error_text(ENOENT));
  EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

}  // namespace
}  // namespace halvex_core::config
