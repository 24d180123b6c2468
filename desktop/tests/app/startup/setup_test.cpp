// Start-up against recording fakes and a temporary data home: the order of its effects, the
// failures that stop it, the configuration, theme and token it settles on, the login-item
// calibration, and a desktop without a tray.

#include "app/setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/xdg_login_item.hpp"
#include "base/result.hpp"
#include "hook_server/shared_state.hpp"
#include "startup_fakes.hpp"
#include "storage/theme_library.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_home.hpp"
#include "theme/builtin.hpp"

namespace halvex_lib {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;
using test_support::FakeLoginItem;
using test_support::kHangLimit;
using test_support::Lines;
using test_support::read_file;
using test_support::RecordingTray;
using test_support::TempHome;
using test_support::write_file;

// Stands in for the Bluetooth port with an opener that fails as soon as it is awaited, without
// touching a real adapter. The co_return makes the lambda a coroutine, so the failure arrives as a
// result and not as an exception.
halvex_core::ble::CentralOpener no_bluetooth() {
  return []() -> asio::awaitable<
                  halvex_core::ble::LibraryResult<std::shared_ptr<halvex_core::ble::Central>>> {
    co_return std::unexpected(halvex_core::ble::LibraryError::other("no Bluetooth service here"));
  };
}

// A login item that notes, when asked, whether config.json had reached the data home by then.
class NotingLoginItem final : public LoginItem {
 public:
  NotingLoginItem(std::shared_ptr<Lines> effects, fs::path config)
      : m_effects(std::move(effects)), m_config(std::move(config)) {}
  Result<bool, LoginItemError> is_enabled() override {
    // The check happens at the moment of asking, so the wording of the line shows whether the old
    // configuration had been copied before the login item's turn came.
    m_effects->add(fs::exists(m_config) ? "login item asked, config.json in place"
                                        : "login item asked");
    return false;
  }
  // Switching on or off leaves no line here; only the query is of interest for the order of steps.
  Result<void, LoginItemError> enable() override { return {}; }
  Result<void, LoginItemError> disable() override { return {}; }

 private:
  std::shared_ptr<Lines> m_effects;
  fs::path m_config;
};

// A tray that adds its updates to the effects.
class NotingTray final : public Tray {
 public:
  explicit NotingTray(std::shared_ptr<Lines> effects) : m_effects(std::move(effects)) {}
  void set_status_line(std::string text) override { m_effects->add("status " + text); }
  void set_theme_line(std::string text) override { m_effects->add("theme " + text); }
  void set_device_line(std::string text) override { m_effects->add("device " + text); }
  void set_orientation_marks(bool horizontal, bool vertical) override {
    // Horizontal first, then vertical: "marks 01" means that only the vertical mark is set.
    m_effects->add(fmt::format("marks {}{}", horizontal ? 1 : 0, vertical ? 1 : 0));
  }

 private:
  std::shared_ptr<Lines> m_effects;
};

class Setup : public ::testing::Test {
 protected:
  // Must happen here and not be left to the destructors. Members declared after runtime, such as
  // logs and effects, are destroyed before it, while its tasks could still be using them.
  void TearDown() override { runtime.stop(); }

  // Mind when the members are read: login_item is copied into the ports during this call, while
  // tray is read later, when the factory runs. A test that replaces login_item has to do so before
  // calling this.
  SetupInputs inputs(storage::Environment env) {
    Timings timings;
    // A short period keeps the wait for the forwarder's first announcement short.
    timings.forwarder_period = std::chrono::milliseconds(1);
    return SetupInputs{
        .environment = std::move(env),
        .ports = {events, main_thread, dialogs, login_item, url_opener, process, no_bluetooth()},
        .tray = [this](const std::shared_ptr<AppHandle>&)
            -> Result<std::shared_ptr<Tray>, std::string> { return tray; },
        .timings = timings,
        .logging =
            [this](const std::optional<fs::path>& dir) {
              // Only the directory is noted and no log file is opened, which lets the tests check
              // where logging would go and at which step.
              effects->add(dir ? "logging in " + dir->string() : "logging without a directory");
            },
        .console = [this](std::string_view line) { console.add(line); },
        .hook_port = hook_port,
    };
  }

  Result<std::shared_ptr<AppHandle>, SetupError> start() {
    return setup(runtime, inputs(home.environment()));
  }

  std::shared_ptr<AppHandle> start_ok() {
    auto app = start();
    // ADD_FAILURE does not leave the function, and a failed start returns a null handle. Callers
    // therefore assert the result before using it.
    if (!app) ADD_FAILURE() << app.error().text;
    return app.value_or(nullptr);
  }

  // Waits for the hook-server task's INFO record and returns the port it names.
  std::uint16_t wait_for_hook_server() {
    const auto named = [](const halvex_core::logging::Record& r) {
      return r.level == Level::Info && r.message.starts_with("hook server 127.0.0.1:");
    };
    EXPECT_TRUE(logs.wait_until(
        [&](const auto& records) { return std::ranges::any_of(records, named); }, kHangLimit));
    for (const auto& r : logs.records()) {
      if (named(r))
        return static_cast<std::uint16_t>(std::stoi(r.message.substr(r.message.rfind(':') + 1)));
    }
    // Reached when no record came within the limit. The expectation above has then already failed
    // the test, and 0 stands for "no port".
    return 0;
  }

  std::string theme_in_effect(AppHandle& app) {
    auto theme = app.state().shared->theme.get();
    // Two checks before the name is read: that get() delivered a value, and that the pointer in it
    // is set. An empty string therefore means that no theme is in effect.
    return theme && *theme ? (*theme)->theme.name : "";
  }

  // A home of its own for one case of a table. Kept until the test's runtime has stopped: a task
  // of the case that writes afterwards (runtime.json) would make the folder again.
  TempHome& new_case_home() { return *m_case_homes.emplace_back(std::make_unique<TempHome>()); }

  // Declared before runtime and so destroyed after it. The unique_ptr keeps each home at a fixed
  // address, so references handed out earlier stay valid while the vector grows.
  std::vector<std::unique_ptr<TempHome>> m_case_homes;
  TempHome home;
  Runtime runtime{RuntimeOptions{2, 2}};
  LogCapture logs;
  Lines console;
  std::shared_ptr<Lines> effects = std::make_shared<Lines>();
  std::shared_ptr<test_support::RecordingEventSink> events =
      std::make_shared<test_support::RecordingEventSink>();
  std::shared_ptr<test_support::QueuedMainThread> main_thread =
      std::make_shared<test_support::QueuedMainThread>();
  std::shared_ptr<test_support::ScriptedDialogs> dialogs =
      std::make_shared<test_support::ScriptedDialogs>();
  std::shared_ptr<LoginItem> login_item = std::make_shared<FakeLoginItem>();
  std::shared_ptr<test_support::RecordingUrlOpener> url_opener =
      std::make_shared<test_support::RecordingUrlOpener>();
  std::shared_ptr<test_support::RecordingProcess> process =
      std::make_shared<test_support::RecordingProcess>();
  std::shared_ptr<Tray> tray = std::make_shared<RecordingTray>();
  // Looked up once per fixture. Tests that run setup several times on the one runtime can put a
  // port of their own into the inputs.
  std::uint16_t hook_port = halvex_core::test_support::find_free_ports(1);
};

TEST_F(Setup, RunsItsStepsInOrderAndCarriesTheOldConfigurationOver) {
  // The configuration of an older version, in the desktop's configuration directory.
  const fs::path legacy = home.root() / "xdg" / "io.halvex.Halvex";
  // Creates the legacy directory along with its themes folder, so the configuration can be written
  // right after.
  fs::create_directories(legacy / "themes");
  write_file(legacy / "config.json", R"({"activeTheme":"neon","badgeOrientation":"vertical"})");
  home.set("XDG_CONFIG_HOME", (home.root() / "xdg").string());
  // Both replacements have to be in place before start_ok(), which builds the inputs from these
  // members.
  login_item = std::make_shared<NotingLoginItem>(effects, home.data_home() / "config.json");
  tray = std::make_shared<NotingTray>(effects);

  auto app = start_ok();
  ASSERT_TRUE(app);
  // The values come from the old file: neon is its activeTheme, and 01 its vertical orientation.
  // They can appear only if the copied configuration was the one loaded, not the defaults.
  const std::vector<std::string> expected = {
      "logging in " + (home.data_home() / "logs" / "desktop").string(),
      "login item asked, config.json in place",
      "theme 当前主题：neon",
      "marks 01",
  };
  // The forwarder runs from before the tray is built and may write its status line in between:
  // only the lines the start-up itself writes are in step order.
  std::vector<std::string> seen = effects->get();
  std::erase_if(seen, [](const std::string& line) { return line.starts_with("status "); });
  // Stops the test before the range of four below could run past the end. Lines after the first
  // four are left unchecked.
  ASSERT_GE(seen.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), expected);
  EXPECT_EQ(app->tray(), tray);
  EXPECT_EQ(theme_in_effect(*app), "neon");
  EXPECT_TRUE(console.get().empty());

  // The forwarder announces the state in effect at its first look; the hook server serves.
  events->wait_for_count(1);
  // This relies on the wait just above: the forwarder runs on a worker, so there may be no event
  // yet when setup returns.
  EXPECT_EQ(events->events().front().name, "business-state-changed");
  EXPECT_EQ(nlohmann::json::parse(events->events().front().payload_json)["state"], "IDLE");
  const std::uint16_t port = wait_for_hook_server();
  EXPECT_EQ(port, hook_port);
  EXPECT_EQ(app->hook_port(), std::optional<std::uint16_t>(hook_port));
  const auto health = halvex_core::test_support::http_call(
      port, halvex_core::test_support::request_to("GET", "/api/health"));
  ASSERT_TRUE(health.has_value());
  // The doubled braces are fmt's escape for literal ones; only the inner {} is filled in, with the
  // version.
  EXPECT_EQ(health->body, fmt::format(R"({{"ok":true,"version":"{}"}})", kAppVersion));
}

// An old configuration too large to be read is no reason to stop: it stays where it is, and the
// start goes on with the defaults as if there had been none, the old themes carried over.
TEST_F(Setup, LeavesAnOldConfigurationOverTheCapBehindAndStartsWithTheDefaults) {
  const fs::path legacy = home.root() / "xdg" / "io.halvex.Halvex";
  fs::create_directories(legacy / "themes");
  // The text is 22 characters of JSON and 2,097,152 blanks, 2,097,174 bytes against a cap of
  // 1,048,576. Trailing blanks keep it valid JSON, so its size is the only reason to refuse it.
  const std::string bulky = R"({"activeTheme":"neon"})" + std::string(2 * 1024 * 1024, ' ');
  write_file(legacy / "config.json", bulky);
  // The content is no theme document. It only has to arrive byte for byte, which shows that the
  // themes are carried over even when the configuration is not.
  write_file(legacy / "themes" / "mine.halvex-theme.json", "mine");
  home.set("XDG_CONFIG_HOME", (home.root() / "xdg").string());

  auto app = start_ok();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->state().config.get().value(), halvex_core::config::AppConfig{});
  EXPECT_EQ(theme_in_effect(*app), "default");
  // No config.json in the data home reads as none: no console line.
  EXPECT_TRUE(console.get().empty());
  EXPECT_FALSE(fs::exists(home.data_home() / "config.json"));
  EXPECT_EQ(read_file(home.data_home() / "themes" / "mine.halvex-theme.json"), "mine");
  // The old file has to remain complete where it was, since nothing of it was taken over.
  EXPECT_EQ(read_file(legacy / "config.json"), bulky);
  std::vector<halvex_core::logging::Record> left_behind;
  // Picked out by the start of the message, so unrelated records do not disturb the count. The
  // count must be exactly one, and it also guards the index below.
  for (const auto& r : logs.records()) {
    if (r.message.starts_with("旧版 config.json")) left_behind.push_back(r);
  }
  ASSERT_EQ(left_behind.size(), 1U);
  EXPECT_EQ(left_behind[0].level, Level::Warn);
  EXPECT_EQ(left_behind[0].message, "旧版 config.json 超过 1048576 字节上限，未迁移");
  EXPECT_EQ(left_behind[0].field("path"), (legacy / "config.json").string());
}

TEST_F(Setup, StopsWhenItsDirectoriesCannotBeHadAndStartsNothing) {
  // A regular file used as a parent directory: creating a data home below it fails with "Not a
  // directory" whatever rights the test runs with.
  write_file(home.root() / "a-file", "x");
  const fs::path legacy = home.root() / "xdg" / "io.halvex.Halvex";
  fs::create_directories(legacy / "config.json");  // a directory where the old file would be
  struct Case {
    const char* name;
    storage::Environment env;
    std::string error;
  };
  // Each environment breaks one step. The first has neither a home directory nor XDG_CONFIG_HOME,
  // so the old configuration cannot be located even though HALVEX_HOME names a data home. The
  // second finds a directory in place of the old config.json. The third has no old configuration
  // but cannot create its data home.
  const Case cases[] = {
      {"no home directory and no configuration directory",
       storage::Environment::fixed({{"HALVEX_HOME", home.data_home().string()}}, std::nullopt),
       "无法确定用户家目录"},
      {"the old configuration cannot be copied",
       storage::Environment::fixed({{"HALVEX_HOME", home.data_home().string()},
                                    {"XDG_CONFIG_HOME", (home.root() / "xdg").string()}},
                                   home.home()),
       "Invalid argument (os error 22)"},
      {"the data home cannot be created",
       storage::Environment::fixed({{"HALVEX_HOME", (home.root() / "a-file" / "data").string()}},
                                   home.home()),
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = setup(runtime, inputs(c.env));
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().display(), c.error);
  }
  {
    SCOPED_TRACE("a port of the desktop missing: refused before anything is made");
    // A home that no other case has used, so a data directory found afterwards could only come
    // from this call.
    TempHome untouched;
    SetupInputs in = inputs(untouched.environment());
    in.ports.dialogs = nullptr;
    auto app = setup(runtime, std::move(in));
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().display(), "a port of the desktop is missing");
    EXPECT_FALSE(fs::exists(untouched.data_home()));
  }
  // Nothing after the failing step ran: the login item was never asked, no tray was built.
  EXPECT_TRUE(std::static_pointer_cast<FakeLoginItem>(login_item)->calls().empty());
  // The static casts hold only because this test leaves the fixture's default login item and tray
  // in place; neither is replaced above.
  EXPECT_TRUE(std::static_pointer_cast<RecordingTray>(tray)->updates().empty());
  EXPECT_TRUE(console.get().empty());
}

// The kind of a path and what identifies its content: enough to see that a file was kept as it was.
std::string fingerprint(const fs::path& path) {
  // symlink_status does not follow links, so the link to /dev/zero is described as a link.
  // Following it would lose the very thing the test compares.
  const auto status = fs::symlink_status(path);
  switch (status.type()) {
    case fs::file_type::regular: {
      // At most 64 bytes are read, so the 50 MB file costs no more than a small one; the full size
      // goes into the text separately. Shrinking to gcount() drops the unused zero bytes when the
      // file is shorter.
      std::string head(64, '\0');
      std::ifstream in(path, std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
      return "file of " + std::to_string(fs::file_size(path)) + " bytes: " + head;
    }
    case fs::file_type::directory:
      return "directory";
    case fs::file_type::fifo:
      return "fifo";
    case fs::file_type::symlink:
      return "link to " + fs::read_symlink(path).string();
    default:
      // A path that does not exist ends up here, and the test below relies on that to say that no
      // backup was made.
      return "nothing";
  }
}

TEST_F(Setup, UsesTheDefaultsForAnUnreadableConfigurationAndKeepsItAtTheFirstSave) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string line;  // "" means: no line; a line ending in ": " is a prefix
    bool kept;         // config.json.bak is what stood there, after the first save
  };
  const Case cases[] = {
      {"no file", [](const fs::path&) {}, "", false},
      {"a directory", [](const fs::path& p) { fs::create_directories(p); },
       "config: 读取 config 失败: Is a directory", true},
      // Opened or read the usual way, these stop start-up for good, or fill memory.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "config: 读取 config 失败: not a regular file", true},
      {"a link to /dev/zero",
       [](const fs::path& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "config: 读取 config 失败: not a regular file", true},
      {"a 50 MB file",
       [](const fs::path& p) {
         // The file starts as valid JSON and is then stretched to 50,000,000 bytes, so it must be
         // refused for its size before parsing has a say.
         write_file(p, "{}");
         fs::resize_file(p, 50'000'000);
       },
       "config: 读取 config 失败: File too large", true},
      {"a 3 MiB file", [](const fs::path& p) { write_file(p, std::string(3 * 1024 * 1024, '[')); },
       "config: 读取 config 失败: File too large", true},
      {"not JSON", [](const fs::path& p) { write_file(p, "{activeTheme: neon"); },
       "config: ", true},
      {"not UTF-8", [](const fs::path& p) { write_file(p, "{\"activeTheme\":\"\xff\xfe\"}"); },
       "config: 读取 config 失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome& case_home = new_case_home();
    fs::create_directories(case_home.data_home());
    const fs::path config = case_home.data_home() / "config.json";
    c.make(config);
    // Taken before start-up touches the path, so the comparison after the save covers the whole
    // way. It includes the kind: a FIFO has to be kept as a FIFO and a link as a link.
    const std::string before = fingerprint(config);
    Lines lines;
    // The runtime and the log capture are shared by all cases. Without this,
    // wait_for_hook_server() would find the record of an earlier case and return its port.
    logs.clear();
    SetupInputs in = inputs(case_home.environment());
    in.console = [&lines](std::string_view line) { lines.add(line); };
    // A fresh port for each case, so that a start does not depend on the previous case's server
    // having released the fixture's port.
    in.hook_port = halvex_core::test_support::find_free_ports(1);
    auto app = setup(runtime, std::move(in));
    ASSERT_TRUE(app.has_value()) << app.error().text;
    const auto printed = lines.get();
    if (c.line.empty()) {
      EXPECT_TRUE(printed.empty());
    } else {
      ASSERT_EQ(printed.size(), 1U);
      // Where the wording after the prefix comes from the parser or the decoder, only the prefix
      // is fixed, and the next check requires that some detail follows it.
      if (c.line.ends_with(": ")) {
        EXPECT_TRUE(printed[0].starts_with(c.line)) << printed[0];
        EXPECT_GT(printed[0].size(), c.line.size());
      } else {
        EXPECT_EQ(printed[0], c.line);
      }
    }
    const auto in_memory = (*app)->state().config.get();
    ASSERT_TRUE(in_memory.has_value());
    // An unreadable file must leave plain defaults in memory and no partly read values, even where
    // the text begins like a configuration.
    EXPECT_EQ(*in_memory, halvex_core::config::AppConfig{});
    // Start-up went on: the hook API serves.
    const auto health = halvex_core::test_support::http_call(
        wait_for_hook_server(), halvex_core::test_support::request_to("GET", "/api/health"));
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ(health->status, 200u);

    // The handle's configuration file remembers that the file was unreadable.
    ASSERT_TRUE((*app)->config_file().save(*in_memory).has_value());
    const fs::path bak = case_home.data_home() / "config.json.bak";
    // Whatever could not be read must stand unchanged under the .bak name. Where there was no file
    // at all, the save must not create a backup.
    EXPECT_EQ(fingerprint(bak), c.kept ? before : "nothing");
    // After the save, config.json is an ordinary file with the current configuration, also where a
    // directory, a FIFO or a link stood before.
    EXPECT_EQ(read_file(config), in_memory->to_json());
  }
}

TEST_F(Setup, ActivatesTheConfiguredThemeAndNeverBuildsAPathFromABadName) {
  // Valid theme documents where a name that breaks the rule would lead if it were joined into a
  // path: any of them showing up in effect proves a path was built.
  const auto themed = [](std::string name) {
    // Builds a valid document by renaming the built-in neon theme. The first "neon" in quotes is
    // replaced, six characters with its quotes, so theme_in_effect() reports the new name if the
    // file is loaded.
    std::string text(halvex_core::theme::builtin_theme_text("neon").value());
    const auto at = text.find("\"neon\"");
    return text.replace(at, 6, "\"" + name + "\"");
  };
  fs::create_directories(home.data_home() / "themes");
  write_file(home.data_home() / "themes" / "mine.halvex-theme.json", themed("mine"));
  write_file(home.data_home() / "themes" / "broken.halvex-theme.json", "{\"theme\":");
  // Valid, but past the size the library reads.
  std::string bulky = themed("bulky");
  // One byte past the cap, filled up with blanks. The document remains valid JSON, so only the
  // size check can turn it away.
  bulky.resize(storage::kThemeDocumentCap + 1, ' ');
  write_file(home.data_home() / "themes" / "bulky.halvex-theme.json", bulky);
  // Joined to themes/ with the usual suffix, the name ../x would lead exactly here, one level up
  // in the data home.
  write_file(home.data_home() / "x.halvex-theme.json", themed("escaped-up"));
  // A name with a NUL would be cut there once the path is passed on as a C string. What is left of
  // themes/a, NUL, b is themes/a, with no suffix, so the bait has none either.
  write_file(home.data_home() / "themes" / "a", themed("cut-at-nul"));
  // Appending an absolute path to a std::filesystem::path replaces what was there, so a joined
  // name would lead to this file outside the data home.
  write_file(home.root() / "outside.halvex-theme.json", themed("absolute"));

  struct Case {
    const char* name;
    std::string configured;
    std::string in_effect;
  };
  // The names that must not load end in "default", as do a broken, an oversized and a missing
  // theme. The last name is built with an explicit length of 3, since a plain literal would stop
  // at the NUL and configure just "a".
  const Case cases[] = {
      {"a built-in theme", "aurora", "aurora"},
      {"a stored theme", "mine", "mine"},
      {"a stored theme that does not load", "broken", "default"},
      {"a stored theme over the size cap", "bulky", "default"},
      {"no such theme", "missing", "default"},
      {"a name leading out of themes/", "../x", "default"},
      {"an absolute path", (home.root() / "outside").string(), "default"},
      {"a name with a NUL", std::string("a\0b", 3), "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Serialising through the JSON library writes the NUL as an escape, so config.json stays
    // readable and the name reaches the start-up whole.
    nlohmann::json config = {{"activeTheme", c.configured}};
    // All cases share one home; the file is overwritten before each start, which reads it anew.
    write_file(home.data_home() / "config.json", config.dump());
    auto app = start_ok();
    ASSERT_TRUE(app);
    EXPECT_EQ(theme_in_effect(*app), c.in_effect);
    // The configured name stays in effect as the name, also where "default" stands in for it.
    EXPECT_EQ(app->state().shared->theme_name.get().value_or(""),
              app->state().config.get()->active_theme);
  }
}

bool is_token_text(const std::string& token) {
  // The characters are taken as unsigned char because isalnum is undefined for negative values,
  // which a plain char can have.
  return token.size() == 48 &&
         std::ranges::all_of(token, [](unsigned char c) { return std::isalnum(c) != 0; });
}

TEST_F(Setup, GeneratesANewTokenForEveryStartUnlessOneIsConfigured) {
  auto first = start_ok();
  ASSERT_TRUE(first);
  const std::uint16_t port = wait_for_hook_server();
  const std::string token = first->state().runtime_token.get().value();
  EXPECT_TRUE(is_token_text(token)) << token;
  // The token kept in the handle's state and the one the hook server's shared state holds have to
  // be the same, or clients reading runtime.json would be turned away.
  EXPECT_EQ(first->state().shared->token.get().value(), std::optional<std::string>(token));
  // Read only after wait_for_hook_server() above: the file names the port the server got, so it
  // cannot be relied on before the server has reported one.
  const auto runtime = nlohmann::json::parse(read_file(home.data_home() / "runtime.json"));
  EXPECT_EQ(runtime["authToken"], token);
  EXPECT_EQ(runtime["transport"]["port"], port);
  // Never saved, never logged.
  EXPECT_FALSE(fs::exists(home.data_home() / "config.json"));
  // Both the message and the structured fields are searched, as a token could leak through either.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(token), std::string::npos);
  }

  // Started in the same home while the first handle is still held. A generated token must not be
  // picked up again from runtime.json.
  auto second = start_ok();
  ASSERT_TRUE(second);
  const std::string next = second->state().runtime_token.get().value();
  EXPECT_TRUE(is_token_text(next));
  EXPECT_NE(next, token);

  write_file(home.data_home() / "config.json", R"({"token":"configured-token-1"})");
  // Two starts, because one alone would not show that a configured token stays the same from start
  // to start.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto configured = start_ok();
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->state().runtime_token.get().value(), "configured-token-1");
    EXPECT_EQ(configured->state().shared->token.get().value(),
              std::optional<std::string>("configured-token-1"));
  }
}

TEST_F(Setup, TakesTheLoginItemsStateInMemoryOnly) {
  struct Case {
    const char* name;
    bool stored;
    bool in_system;
    std::optional<std::string> failure;
    bool in_memory;
    bool logged;
  };
  // The system's answer wins where there is one: off in the file and on in the system gives on in
  // memory. A record is due only when the two differ. When the system cannot be asked, the stored
  // value stays, so the last case is true in memory although in_system is false.
  const Case cases[] = {
      {"enabled in the system, off in the file", false, true, std::nullopt, true, true},
      {"removed from the system, on in the file", true, false, std::nullopt, false, true},
      {"the two agree", true, true, std::nullopt, true, false},
      {"the system cannot be asked", true, false, "Permission denied (os error 13)", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome& case_home = new_case_home();
    fs::create_directories(case_home.data_home());
    const std::string text = fmt::format(R"({{"autostart":{}}})", c.stored);
    write_file(case_home.data_home() / "config.json", text);
    auto fake = std::make_shared<FakeLoginItem>(c.in_system);
    // With nullopt the fake answers normally; with a text, is_enabled() fails with it.
    fake->fail_with(c.failure);
    // Has to come before inputs(), which copies the pointer into the ports.
    login_item = fake;
    Lines lines;
    logs.clear();
    SetupInputs in = inputs(case_home.environment());
    in.console = [&lines](std::string_view line) { lines.add(line); };
    auto app = setup(runtime, std::move(in));
    ASSERT_TRUE(app.has_value());

    EXPECT_EQ((*app)->state().config.get()->autostart, c.in_memory);
    // Compared byte for byte: the calibration must not write the file, not even where the value in
    // memory now differs from it.
    EXPECT_EQ(read_file(case_home.data_home() / "config.json"), text);
    // Start-up may only ask. A call to enable or disable here would change the user's system to
    // suit the file.
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"is_enabled"});
    std::vector<halvex_core::logging::Record> calibrations;
    for (const auto& r : logs.records()) {
      if (r.message == "autostart 校准：以 OS 登录项为准") calibrations.push_back(r);
    }
    // An assertion and not an expectation, because calibrations[0] is read next.
    ASSERT_EQ(calibrations.size(), c.logged ? 1U : 0U);
    if (c.logged) {
      EXPECT_EQ(calibrations[0].level, Level::Info);
      EXPECT_EQ(calibrations[0].target, "halvex_lib");
      // os_enabled carries what the system said and cached what the file held, so a mix-up of the
      // two shows in the first two cases.
      EXPECT_EQ(calibrations[0].field("os_enabled"), c.in_system ? "true" : "false");
      EXPECT_EQ(calibrations[0].field("cached"), c.stored ? "true" : "false");
    }
    if (c.failure) {
      EXPECT_EQ(lines.get(),
                std::vector<std::string>{"autostart 校准失败（保留本地缓存）: " + *c.failure});
    } else {
      EXPECT_TRUE(lines.get().empty());
    }
  }
}

TEST_F(Setup, PointsAStaleLoginItemAtThisProgramBeforeItsStateIsTaken) {
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  const fs::path program = home.root() / "opt" / "halvex";
  fs::create_directories(program.parent_path());
  write_file(program, "#!/bin/sh\n");
  // The real login item takes the place of the fake here, since repointing works on the entry
  // file. The program was written to disk first, because an entry's program has to exist to count
  // as valid.
  auto item = std::make_shared<XdgLoginItem>(home.environment(), program, "io.halvex.Halvex");
  const fs::path entry = item->entry_path().value();
  fs::create_directories(entry.parent_path());
  // Written while the program ran from an AppImage's mount, which is gone now.
  write_file(entry, autostart_entry_text("/tmp/.mount_HalvexQ1w2/usr/bin/halvex"));
  login_item = item;

  auto app = start_ok();
  ASSERT_TRUE(app);
  // The entry is compared as a whole, so the new program must stand in an otherwise regular entry
  // and not merely appear somewhere in it.
  EXPECT_EQ(read_file(entry), autostart_entry_text(program));
  // Still enabled, so the configuration in memory says so.
  EXPECT_TRUE(app->state().config.get()->autostart);
  std::vector<halvex_core::logging::Record> repointed;
  for (const auto& r : logs.records()) {
    if (r.message == "登录项指向的程序已失效，已改为本程序") repointed.push_back(r);
  }
  ASSERT_EQ(repointed.size(), 1U);
  EXPECT_EQ(repointed[0].level, Level::Info);
  // The record has to name both sides, the program the entry used to start and the one it starts
  // now; the message itself holds neither.
  EXPECT_EQ(repointed[0].field("stale"), "/tmp/.mount_HalvexQ1w2/usr/bin/halvex");
  EXPECT_EQ(repointed[0].field("program"), program.string());
}

TEST_F(Setup, RunsOnWithoutATray) {
  struct Case {
    const char* name;
    TrayFactory factory;
    std::string warning_end;
  };
  // A tray can be missing in two ways: the factory runs and returns an error, whose text must end
  // the warning, or the factory is empty and must be recognised before it is called. Both have to
  // give a null tray and a start that succeeds.
  const Case cases[] = {
      {"no tray host",
       [](const std::shared_ptr<AppHandle>&) -> Result<std::shared_ptr<Tray>, std::string> {
         return std::unexpected(std::string("no StatusNotifier watcher"));
       },
       ": no StatusNotifier watcher"},
      {"no tray library at all", TrayFactory{}, "继续运行"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome& case_home = new_case_home();
    logs.clear();
    SetupInputs in = inputs(case_home.environment());
    in.tray = c.factory;
    in.hook_port = halvex_core::test_support::find_free_ports(1);
    auto app = setup(runtime, std::move(in));
    ASSERT_TRUE(app.has_value()) << app.error().text;
    EXPECT_EQ((*app)->tray(), nullptr);
    const auto warnings = logs.messages(Level::Warn);
    // Exactly one warning: any other WARN record during the start would fail this too.
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].ends_with(c.warning_end)) << warnings[0];
    const std::uint16_t port = wait_for_hook_server();
    // Converts the result to a plain success check: an answer of some kind shows that the hook
    // server runs without a tray.
    EXPECT_TRUE(halvex_core::test_support::http_call(
        port, halvex_core::test_support::request_to("GET", "/api/health")));
  }
}

TEST(LegacyConfigDir, FollowsTheConfigurationHomeOfTheDesktop) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<fs::path> home;
    std::string expected;  // "" means: fails with no home
  };
  // XDG_CONFIG_HOME counts only if it is an absolute path. An empty or relative value is treated
  // like an unset one, so "cfg" leads to /home/u/.config and not to a folder below the working
  // directory.
  const Case cases[] = {
      {"XDG_CONFIG_HOME set", {{"XDG_CONFIG_HOME", "/cfg"}}, "/home/u", "/cfg/io.halvex.Halvex"},
      {"XDG_CONFIG_HOME relative: ignored",
       {{"XDG_CONFIG_HOME", "cfg"}},
       "/home/u",
       "/home/u/.config/io.halvex.Halvex"},
      {"XDG_CONFIG_HOME empty",
       {{"XDG_CONFIG_HOME", ""}},
       "/home/u",
       "/home/u/.config/io.halvex.Halvex"},
      {"unset", {}, "/home/u", "/home/u/.config/io.halvex.Halvex"},
      {"unset, no home", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = legacy_config_dir(storage::Environment::fixed(c.variables, c.home));
    // Fails only when both sources are missing; a home directory alone is enough.
    if (c.expected.empty()) {
      ASSERT_FALSE(dir.has_value());
      EXPECT_EQ(dir.error().display(), "无法确定用户家目录");
    } else {
      EXPECT_EQ(dir.value(), fs::path(c.expected));
    }
  }
}

TEST(NowMs, CountsWholeMillisecondsSinceTheEpochAndNothingBeforeIt) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    system_clock::time_point at;
    std::uint64_t expected;
  };
  // The second case is 1 s plus 999,999,000 ns, or 1999.999 ms, and must give 1999: cut off, not
  // rounded to 2000. Times before the epoch give 0, because a negative count turned into an
  // unsigned one would become a huge number.
  const Case cases[] = {
      {"the epoch", system_clock::time_point{}, 0},
      {"a sub-millisecond part is cut off",
       system_clock::time_point{} + seconds(1) + nanoseconds(999'999'000), 1999},
      {"a time of today", system_clock::time_point{} + milliseconds(1'765'000'000'123),
       1'765'000'000'123},
      {"before the epoch", system_clock::time_point{} - milliseconds(1), 0},
      {"long before the epoch", system_clock::time_point{} - hours(24 * 365 * 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unix_ms(c.at), c.expected);
  }
  // The clock cannot be fixed here, so now_ms() is bracketed by two readings. Equality is allowed
  // on both sides, since all three calls can fall within one millisecond.
  const std::uint64_t before = unix_ms(system_clock::now());
  const std::uint64_t now = now_ms();
  EXPECT_LE(before, now);
  EXPECT_LE(now, unix_ms(system_clock::now()));
}

}  // namespace
}  // namespace halvex_lib
