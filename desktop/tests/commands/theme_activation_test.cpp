/*
 * Checks what activating a theme changes and in which order: the active document, its name, the
 * configuration in memory and on disk, the event, the tray text and the scene sent to the light.
 * The cases read these places separately, so that a half-done activation can be told from a
 * refused one. A fresh CommandRig per case keeps poisoned locks and stored files from reaching the
 * next.
 */
#include "commands/theme_activation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "command_rig.hpp"
#include "commands/state_commands.hpp"
#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/temp_home.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {
namespace {

using halvex_core::protocol::Bytes;
using test_support::EmittedEvent;
using test_support::read_file;
using test_support::write_file;
using testing::CommandRig;
using testing::poison;
using testing::theme_text;
using testing::wire_scene;
namespace fs = std::filesystem;

AppError theme_invalid(std::string message) {
  return AppError{kThemeInvalid, std::move(message), std::nullopt};
}

// The name inside the active document; empty while none is loaded.
std::string active_document(CommandRig& rig) {
  // value() throws when the theme lock is poisoned, so a test that breaks that lock must not call
  // this.
  const auto theme = rig.state().shared->theme.get().value();
  return theme ? theme->theme.name : std::string();
}

std::optional<std::string> saved_active_theme(CommandRig& rig) {
  // No regular file means nothing was saved; this also covers a directory at the configuration
  // path, which one fault below puts there.
  if (!fs::is_regular_file(rig.config_path())) return std::nullopt;
  return nlohmann::json::parse(read_file(rig.config_path()))["activeTheme"].get<std::string>();
}

// The name must be a built-in one, because the looked-up text is dereferenced directly.
Bytes builtin_wire_scene(std::string_view name, std::string_view state) {
  return wire_scene(*halvex_core::theme::builtin_theme_text(name), state);
}

// The payloads of the SET_SCENE frames the light got, once it got `count` of them.
std::vector<Bytes> scenes_sent(halvex_core::test_support::FakeLightIo& light, std::size_t count) {
  // On a timeout the check fails but the function goes on, so the caller's comparison shows which
  // scenes did arrive.
  EXPECT_TRUE(light.wait_for_writes(count, std::chrono::seconds(60)));
  std::vector<Bytes> scenes;
  for (const auto& frame : light.written()) {
    if (frame.cmd == halvex_core::protocol::cmd::kSetScene) scenes.push_back(frame.payload);
  }
  return scenes;
}

TEST(SetActiveTheme, LoadsBuiltInOrStoredThemesUnderTheGivenName) {
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> setup;
    const char* activate;
    std::optional<AppError> error;
    std::string document;  // the active document's own name afterwards
  };
  const auto nothing = [](CommandRig&) {};
  // The name given and the name inside the document are separate: activating lagoon loads a
  // document called ocean. Stored text that is not UTF-8, or a directory in the file's place,
  // gives the same error as an unknown name. In the last row a file occupies the data home, so its
  // directory cannot be created.
  const Case cases[] = {
      {"built-in", nothing, "neon", std::nullopt, "neon"},
      {"stored", [](CommandRig& rig) { rig.store_theme("ocean", theme_text("ocean")); }, "ocean",
       std::nullopt, "ocean"},
      {"built-in wins over a stored file",
       [](CommandRig& rig) { rig.store_theme("neon", theme_text("impostor")); }, "neon",
       std::nullopt, "neon"},
      {"stored document under another name",
       [](CommandRig& rig) { rig.store_theme("lagoon", theme_text("ocean")); }, "lagoon",
       std::nullopt, "ocean"},
      {"unknown name", nothing, "ghost", theme_invalid("主题不存在: ghost"), ""},
      {"stored text not UTF-8",
       [](CommandRig& rig) { rig.store_theme("latin", "{\"theme\":\"\xE9\"}"); }, "latin",
       theme_invalid("主题不存在: latin"), ""},
      {"stored file is a directory",
       [](CommandRig& rig) { fs::create_directories(rig.theme_path("folder")); }, "folder",
       theme_invalid("主题不存在: folder"), ""},
      {"stored document no longer valid",
       [](CommandRig& rig) {
         rig.store_theme("stale", R"({"theme":{"name":"stale","version":1}})");
       },
       "stale", theme_invalid("主题 JSON 解析失败: missing field `scenes` at line 1 column 37"),
       ""},
      {"no data home for a stored theme", [](CommandRig& rig) { write_file(rig.data_home(), "x"); },
       "ocean", theme_invalid("File exists (os error 17)"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);

    const auto activated = set_active_theme(rig.app(), c.activate);

    EXPECT_EQ(active_document(rig), c.document);
    if (c.error) {
      EXPECT_EQ(activated, std::unexpected(*c.error));
      // A refused activation leaves no trace: the defaults stay, no configuration file is written
      // and neither the page nor the tray hears of it.
      EXPECT_EQ(rig.theme_name(), "default");
      EXPECT_EQ(rig.config().active_theme, "default");
      EXPECT_EQ(saved_active_theme(rig), std::nullopt);
      EXPECT_TRUE(rig.test().events->events().empty());
      EXPECT_TRUE(rig.test().tray->updates().empty());
      continue;
    }
    ASSERT_TRUE(activated) << activated.error().debug();
    // Compared with the name given, not with the document's own, which differs in the lagoon row.
    EXPECT_EQ(rig.theme_name(), c.activate);
    EXPECT_EQ(rig.config().active_theme, c.activate);
    EXPECT_EQ(saved_active_theme(rig), c.activate);
    const std::vector<EmittedEvent> events{
        {"theme-changed", fmt::format(R"({{"name":"{}"}})", c.activate)}};
    EXPECT_EQ(rig.test().events->events(), events);
    EXPECT_EQ(rig.test().tray->updates(),
              std::vector<std::string>{fmt::format("theme:当前主题：{}", c.activate)});
  }
}

TEST(SetActiveTheme, BrokenLocksAndAFailedSaveStopAtTheirStep) {
  enum class Fault { ThemeLock, ThemeNameLock, ConfigLock, Save };
  struct Case {
    const char* name;
    Fault fault;
    std::optional<AppError> error;
    std::string document;
    std::string theme_name;
    bool announced;
  };
  // Read downwards, the rows give the order of steps: document, name, configuration, announcement.
  // A poisoned configuration lock is passed over and the activation still succeeds, while a failed
  // save is returned as an error and stops before the announcement. Steps already taken are not
  // undone in either case.
  const Case cases[] = {
      {"theme lock: nothing changes", Fault::ThemeLock, internal("theme 锁"), "", "default", false},
      {"theme name lock: the theme stays switched", Fault::ThemeNameLock, internal("theme_name 锁"),
       "neon", "", false},
      {"configuration lock: switched and announced, not saved", Fault::ConfigLock, std::nullopt,
       "neon", "neon", true},
      {"failed save: switched in memory, not announced", Fault::Save,
       internal("Is a directory (os error 21)"), "neon", "neon", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    auto& shared = *rig.state().shared;
    switch (c.fault) {
      case Fault::ThemeLock:
        poison(shared.theme);
        break;
      case Fault::ThemeNameLock:
        poison(shared.theme_name);
        break;
      case Fault::ConfigLock:
        poison(rig.state().config);
        break;
      case Fault::Save:
        // Creating a child directory makes the configuration path itself a directory, so a file
        // cannot be written there.
        fs::create_directories(rig.config_path() / "inside");
        break;
    }

    const auto activated = set_active_theme(rig.app(), "neon");

    if (c.error) {
      EXPECT_EQ(activated, std::unexpected(*c.error));
    } else {
      EXPECT_TRUE(activated);
    }
    if (c.fault != Fault::ThemeLock) {
      EXPECT_EQ(active_document(rig), c.document);
    }
    // value_or turns a poisoned name lock into an empty string, which is what its row expects.
    EXPECT_EQ(shared.theme_name.get().value_or(""), c.theme_name);
    if (c.fault == Fault::Save) {
      EXPECT_EQ(rig.config().active_theme, "neon");
    }
    EXPECT_EQ(saved_active_theme(rig), std::nullopt);
    EXPECT_EQ(rig.test().events->payloads("theme-changed").size(), c.announced ? 1U : 0U);
    EXPECT_EQ(rig.test().tray->updates().size(), c.announced ? 1U : 0U);
  }
}

TEST(SetActiveTheme, SendsTheCurrentStatesSceneUnlessIdle) {
  // One worker: a task the activation starts runs before anything the test queues after it.
  struct Case {
    const char* name;
    const char* before;  // the business state entered under "default" (nothing: stay IDLE)
    const char* activate;
    const char* after;  // the state entered after the activation (nothing: none)
    std::vector<Bytes> scenes;
  };
  // In the first row the list has one scene; had the activation sent one while IDLE, a second
  // would stand before it.
  const Case cases[] = {
      {"IDLE sends nothing", nullptr, "neon", "WORKING", {builtin_wire_scene("neon", "WORKING")}},
      {"WORKING sends the new theme's scene",
       "WORKING",
       "neon",
       nullptr,
       {builtin_wire_scene("default", "WORKING"), builtin_wire_scene("neon", "WORKING")}},
      {"an unmapped state sends the all-off scene",
       "REVIEW",
       "minimal",
       nullptr,
       {builtin_wire_scene("default", "REVIEW"), builtin_wire_scene("minimal", "REVIEW")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig({.runtime = {1, 1}});
    ASSERT_TRUE(set_active_theme(rig.app(), "default"));
    auto light = rig.attach_light();
    if (c.before) {
      ASSERT_EQ(trigger_state(*rig.app().state().shared, c.before), true);
      // Waiting here puts the old theme's scene on the wire before the activation, which fixes the
      // order compared below.
      ASSERT_EQ(scenes_sent(*light, 1).size(), 1U);
    }
    ASSERT_TRUE(set_active_theme(rig.app(), c.activate));
    // An empty task passes through the single worker behind whatever the activation queued, so a
    // scene it sent would come before the one for the next state.
    rig.run([]() -> asio::awaitable<void> { co_return; }());
    if (c.after) {
      ASSERT_EQ(trigger_state(*rig.app().state().shared, c.after), true);
    }
    EXPECT_EQ(scenes_sent(*light, c.scenes.size()), c.scenes);
  }
  // Shows that minimal really leaves REVIEW unmapped: its scene has the same bytes as an empty
  // wire copy.
  EXPECT_EQ(builtin_wire_scene("minimal", "REVIEW"),
            halvex_core::engine::make_wire_copy({}).encode_data());
}

TEST(SetActiveTheme, ActivatingAgainReloadsTheStoredDocumentAndSendsItAgain) {
  CommandRig rig({.runtime = {1, 1}});
  auto light = rig.attach_light();
  const std::string blue = theme_text("ocean", "#0000FF");
  const std::string red = theme_text("ocean", "#FF0000");
  rig.store_theme("ocean", blue);
  ASSERT_TRUE(set_active_theme(rig.app(), "ocean"));
  ASSERT_EQ(trigger_state(*rig.app().state().shared, "WORKING"), true);
  // Overwriting the file sends nothing by itself; the second activation reads it again, although
  // the name is unchanged, and repeats both scene and event.
  rig.store_theme("ocean", red);
  ASSERT_TRUE(set_active_theme(rig.app(), "ocean"));

  const std::vector<Bytes> scenes{wire_scene(blue, "WORKING"), wire_scene(red, "WORKING")};
  EXPECT_EQ(scenes_sent(*light, 2), scenes);
  EXPECT_EQ(rig.test().events->payloads("theme-changed"),
            (std::vector<std::string>{R"({"name":"ocean"})", R"({"name":"ocean"})"}));
}

}  // namespace
}  // namespace halvex_lib::commands
