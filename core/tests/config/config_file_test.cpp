#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "logging/capture.hpp"

namespace halvex_core::config {
namespace {

namespace fs = std::filesystem;

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "halvex-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path file_;
};

const AppConfig kSaved{1, "neon", 25679, RememberedDevice{"hci0/dev_aa", "Brisolt-01"}, "secret-token", false,
                       "horizontal", "dark"};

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
       [](const fs::path& f) { std::ofstream(f, std::ios::binary) << "{\"token\":\"\xff\"}"; }, AppConfig{},
       "读取 config 失败: ", true},
      {"text that is not JSON", [](const fs::path& f) { std::ofstream(f) << "activeTheme = neon"; }, AppConfig{},
       "config 解析失败回退默认: ", true},
      {"repaired text", [](const fs::path& f) { std::ofstream(f) << R"({"activeTheme":"neon","themeMode":"x"})"; },
       [] {
         AppConfig c;
         c.active_theme = "neon";
         return c;
       }(),
       "theme_mode 非法(x), 回退 dark", false},
      {"valid text", [](const fs::path& f) { std::ofstream(f) << kSaved.to_json(); }, kSaved, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_);
    c.prepare(file_);
    ConfigFile config_file(file_);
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
  write(file_, "{}");
  fs::permissions(file_, fs::perms(0644));
  const mode_t old_umask = ::umask(0);
  ConfigFile config_file(file_);
  const auto saved = config_file.save(kSaved);
  ::umask(old_umask);
  ASSERT_TRUE(saved) << saved.error();

  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(read(file_), kSaved.to_json());
  EXPECT_EQ(read(file_).substr(0, 17), "{\n  \"version\": 1,");
  EXPECT_EQ(names_in_dir(), std::vector<std::string>{"config.json"}) << "no temporary file left";
}

TEST_F(ConfigFileTest, UnreadableFileIsKeptAsBakBeforeTheFirstSave) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& file);
    bool kept;
  };
  const Case cases[] = {
      {"text that is not a configuration", [](const fs::path& f) { std::ofstream(f) << R"({"autostart":"yes"})"; },
       true},
      {"directory in its place", [](const fs::path& f) { fs::create_directories(f / "inner"); }, true},
      {"repaired text is not kept", [](const fs::path& f) { std::ofstream(f) << R"({"version":7})"; }, false},
      {"missing file", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file_);
    fs::remove_all(dir_ / "config.json.bak");
    c.prepare(file_);
    const std::string original = fs::is_regular_file(file_) ? read(file_) : "";

    logging::LogCapture capture;
    ConfigFile config_file(file_);
    (void)config_file.load();
    ASSERT_TRUE(config_file.save(AppConfig{}));

    EXPECT_EQ(read(file_), AppConfig{}.to_json());
    EXPECT_EQ(fs::exists(dir_ / "config.json.bak"), c.kept);
    EXPECT_EQ(capture.messages(logging::Level::Warn).size(), c.kept ? 1u : 0u);
    if (c.kept && !original.empty()) {
      EXPECT_EQ(read(dir_ / "config.json.bak"), original);
    }

    // Only the first save moves the file aside; later saves leave the copy alone.
    ASSERT_TRUE(config_file.save(kSaved));
    EXPECT_EQ(read(file_), kSaved.to_json());
    if (c.kept && !original.empty()) {
      EXPECT_EQ(read(dir_ / "config.json.bak"), original);
    }
    EXPECT_EQ(capture.messages(logging::Level::Warn).size(), c.kept ? 1u : 0u);
  }
}

TEST_F(ConfigFileTest, SaveThatCannotKeepTheUnreadableFileLeavesItInPlace) {
  write(file_, "not json");
  fs::create_directories(dir_ / "config.json.bak" / "occupied");
  ConfigFile config_file(file_);
  (void)config_file.load();
  const auto saved = config_file.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("config.json.bak: "), std::string::npos) << saved.error();
  EXPECT_EQ(read(file_), "not json");
}

TEST_F(ConfigFileTest, SaveIntoAMissingDirectoryFails) {
  ConfigFile config_file(dir_ / "absent" / "config.json");
  const auto saved = config_file.save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().ends_with(": No such file or directory")) << saved.error();
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

}  // namespace
}  // namespace halvex_core::config
