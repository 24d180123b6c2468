/*
 * Checks the commands that feed the business state, preview a scene and reset the outputs,
 * comparing their results with the bytes a fake light received. A test builds a CommandRig, may
 * activate a theme and attach the light, runs commands and then reads frames, state or events.
 * Where the order of scenes matters, the rig runs on one worker. Poisoning a lock or scripting the
 * light produces the failures.
 */
#include "commands/state_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "command_rig.hpp"
#include "commands/command_bodies.hpp"
#include "commands/config_commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/theme_activation.hpp"
#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/recording_responder.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_lib::commands {
namespace {

using halvex_core::protocol::Bytes;
using halvex_core::test_support::FakeLightIo;
using test_support::EmittedEvent;
using testing::CommandRig;
using testing::poison;
using testing::theme_text;
using testing::wire_scene;
namespace cmd = halvex_core::protocol::cmd;

// Keeps the order of writing and drops other commands, so a light that never got this one gives an
// empty list.
std::vector<halvex_core::protocol::Frame> frames_of(const FakeLightIo& light,
                                                    std::uint8_t command) {
  std::vector<halvex_core::protocol::Frame> frames;
  for (auto& frame : light.written()) {
    if (frame.cmd == command) frames.push_back(frame);
  }
  return frames;
}

// Short transport waits, so that a silent light costs milliseconds.
test_support::TestAppOptions quick_light() {
  test_support::TestAppOptions options;
  options.timings.transport_response = std::chrono::milliseconds(20);
  return options;
}

TEST(TriggerState, FeedsAnyTextToTheArbiterAsManual) {
  // One worker, so that the scenes queued by successive triggers reach the light in the order of
  // the calls.
  CommandRig rig({.runtime = {1, 1}});
  ASSERT_TRUE(set_active_theme(rig.app(), "default"));
  auto light = rig.attach_light();
  struct Step {
    std::string state;
    bool changed;
  };
  // The empty text is a state like another: it differs from WORKING and so counts as a change.
  // Four steps thus give three changes, which is the number of writes awaited below.
  const Step steps[] = {{"WORKING", true}, {"WORKING", false}, {"", true}, {"ERROR", true}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.state);
    EXPECT_EQ(trigger_state(*rig.app().state().shared, step.state), step.changed);
    EXPECT_EQ(rig.business_state(), step.state);
  }
  const auto source =
      rig.state().shared->arbiter.read([](const auto& a) { return a.current().source; });
  EXPECT_EQ(source.value(), std::optional<std::string>("manual"));
  // One scene per change, in order: the repeated WORKING queued none.
  ASSERT_TRUE(light->wait_for_writes(3, std::chrono::seconds(60)));
  const std::string_view defaults = *halvex_core::theme::builtin_theme_text("default");
  const std::vector<Bytes> scenes{wire_scene(defaults, "WORKING"),
                                  halvex_core::engine::make_wire_copy({}).encode_data(),
                                  wire_scene(defaults, "ERROR")};
  std::vector<Bytes> sent;
  for (const auto& frame : frames_of(*light, cmd::kSetScene)) sent.push_back(frame.payload);
  EXPECT_EQ(sent, scenes);

  // Last, because the poisoned arbiter cannot be read or fed afterwards.
  poison(rig.state().shared->arbiter);
  EXPECT_EQ(trigger_state(*rig.app().state().shared, "WORKING"),
            std::unexpected(internal("状态错误: arbiter 锁失败")));
}

TEST(TriggerState, IgnoresMetaFromThePage) {
  CommandRig rig;
  const CommandBodies bodies = program_command_bodies(rig.test().device);
  struct Case {
    const char* args;
    const char* answer;
  };
  // The rows share one rig, so the answer tells whether the state moved. ERROR with meta changes
  // it from IDLE, ERROR without meta is then a repeat, and the same holds for WORKING with null
  // and with text.
  const Case cases[] = {
      {R"({"state":"ERROR","meta":{"tool":["x",1]}})", "true"},
      {R"({"state":"ERROR"})", "false"},
      {R"({"state":"WORKING","meta":null})", "true"},
      {R"({"state":"WORKING","meta":"text"})", "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    test_support::AnswerBox box;
    ASSERT_TRUE(dispatch_command(bodies, rig.handle(), "trigger_state", c.args, box.reply()));
    EXPECT_EQ(box.wait(), (test_support::Answer{true, c.answer}));
  }
}

TEST(PreviewScene, PlaysTheActiveThemeOrADraftAndLeavesTheStateAlone) {
  const std::string draft = theme_text("draft", "#FF0000");
  struct Case {
    const char* name;
    bool light;
    std::function<void(CommandRig&, FakeLightIo&)> setup;
    std::string state;
    std::optional<std::string> content;
    std::optional<AppError> error;
    std::optional<Bytes> sent;  // the SET_SCENE payload, when one must go out
  };
  const auto nothing = [](CommandRig&, FakeLightIo&) {};
  const auto no_theme = [](CommandRig& rig, FakeLightIo&) {
    ASSERT_TRUE(rig.state().shared->theme.set(nullptr));
  };
  // The first row sends broken JSON without a light and gets the connection error, so the
  // connection is checked before the draft is parsed. IDLE is unmapped both in the draft and in
  // neon, so it fails rather than playing an empty scene.
  const Case cases[] = {
      {"no light, whatever the content", false, nothing, "WORKING", std::string("{not json"),
       AppError{kDeviceNotConnected, "请先连接设备后再试听灯效", std::nullopt}, std::nullopt},
      {"active theme", true, nothing, "WORKING", std::nullopt, std::nullopt,
       wire_scene(*halvex_core::theme::builtin_theme_text("neon"), "WORKING")},
      {"draft", true, nothing, "WORKING", draft, std::nullopt, wire_scene(draft, "WORKING")},
      {"draft that does not load", true, nothing, "WORKING", std::string("{\"theme\":1}"),
       AppError{
           kThemeInvalid,
           "主题 JSON 解析失败: invalid type: integer `1`, expected struct ThemeMeta at line 1 "
           "column 10",
           std::nullopt},
       std::nullopt},
      {"state the draft does not map", true, nothing, "IDLE", draft,
       internal("主题错误: 状态未映射: IDLE"), std::nullopt},
      {"IDLE of a built-in theme", true, nothing, "IDLE", std::nullopt,
       internal("主题错误: 状态未映射: IDLE"), std::nullopt},
      {"no theme loaded", true, no_theme, "WORKING", std::nullopt, internal("状态错误: 未加载主题"),
       std::nullopt},
      {"active theme unreadable", true,
       [](CommandRig& rig, FakeLightIo&) { poison(rig.state().shared->theme); }, "WORKING",
       std::nullopt, internal("状态错误: theme 锁失败"), std::nullopt},
      {"light rejects the scene", true,
       [](CommandRig&, FakeLightIo& light) { light.reject(cmd::kSetScene, 0x03); }, "WORKING",
       std::nullopt, internal("SET_SCENE 被设备拒绝: UNSUPPORTED_COMMAND"), std::nullopt},
      {"light stays silent", true,
       [](CommandRig&, FakeLightIo& light) { light.stay_silent(cmd::kSetScene); }, "WORKING",
       std::nullopt, internal("传输错误: 应答超时"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig(quick_light());
    ASSERT_TRUE(set_active_theme(rig.app(), "neon"));
    // Without a light an unattached one is created, so the frame checks below need no special path
    // and find it empty.
    std::shared_ptr<FakeLightIo> light = c.light ? rig.attach_light() : FakeLightIo::create();
    // Must follow the activation, which would overwrite the cleared theme or fail on the poisoned
    // lock.
    c.setup(rig, *light);
    const auto before = get_app_state(*rig.app().state().shared);

    const auto played = rig.run(preview_scene(rig.handle(), c.state, c.content));

    if (c.error) {
      EXPECT_EQ(played, std::unexpected(*c.error));
    } else {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(played) << played.error().debug();
    }
    const auto scenes = frames_of(*light, cmd::kSetScene);
    if (c.sent) {
      ASSERT_FALSE(scenes.empty());
      EXPECT_EQ(scenes.front().payload, *c.sent);
    } else if (!c.error || c.error->code != kInternal || c.error->message.starts_with("主题")) {
      // Reached when the error arose before sending: a code other than kInternal, or a theme error
      // by its message. The other internal errors stay out, since a light that rejects or ignores
      // a scene has been sent one.
      EXPECT_TRUE(scenes.empty());
    }
    // The std::string makes this compare text; two plain char pointers would compare addresses.
    if (c.name != std::string("active theme unreadable")) {
      EXPECT_EQ(get_app_state(*rig.app().state().shared), before);
    }
    EXPECT_TRUE(rig.test().events->payloads("business-state-changed").empty());
  }
}

TEST(PreviewScene, ThePagesThemeArgumentDoesNotChooseTheTheme) {
  CommandRig rig;
  const CommandBodies bodies = program_command_bodies(rig.test().device);
  // The active theme is default and the arguments name neon, so the payload tells which one was
  // played; a null content counts as no draft.
  ASSERT_TRUE(set_active_theme(rig.app(), "default"));
  auto light = rig.attach_light();
  test_support::AnswerBox box;
  ASSERT_TRUE(dispatch_command(bodies, rig.handle(), "preview_scene",
                               R"({"state":"WORKING","theme":"neon","content":null})",
                               box.reply()));
  EXPECT_EQ(box.wait(), (test_support::Answer{true, "null"}));
  const auto scenes = frames_of(*light, cmd::kSetScene);
  ASSERT_EQ(scenes.size(), 1U);
  EXPECT_EQ(scenes[0].payload,
            wire_scene(*halvex_core::theme::builtin_theme_text("default"), "WORKING"));
}

TEST(ResetOutputs, ResetsStateAndLightAndAnnouncesIdleOnlyOnSuccess) {
  struct Case {
    const char* name;
    bool light;
    bool break_arbiter;
    std::optional<AppError> error;
    std::size_t resets;  // RESET_OUTPUTS requests the light got
  };
  // Without a light the request fails, yet the state ends at IDLE, so the arbiter is reset before
  // the light is asked. With the arbiter unreadable the light gets no request, which shows the
  // same order.
  const Case cases[] = {
      {"with a light", true, false, std::nullopt, 1},
      {"without a light", false, false, internal("传输错误: IO 错误: 设备未连接"), 0},
      {"arbiter unreadable", true, true, internal("状态错误: arbiter 锁失败"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig(quick_light());
    // Leaves IDLE first, since a reset from IDLE could not be told from no reset.
    ASSERT_EQ(trigger_state(*rig.app().state().shared, "WORKING"), true);
    std::shared_ptr<FakeLightIo> light = c.light ? rig.attach_light() : FakeLightIo::create();
    if (c.break_arbiter) poison(rig.state().shared->arbiter);

    const auto reset = rig.run(reset_outputs(rig.handle()));

    if (c.error) {
      EXPECT_EQ(reset, std::unexpected(*c.error));
      // The announcement is withheld even in the row where the state did reach IDLE.
      EXPECT_TRUE(rig.test().events->events().empty());
    } else {
      EXPECT_TRUE(reset);
      const std::vector<EmittedEvent> events{{"business-state-changed", R"({"state":"IDLE"})"}};
      EXPECT_EQ(rig.test().events->events(), events);
    }
    if (!c.break_arbiter) {
      EXPECT_EQ(rig.business_state(), "IDLE");
    }
    const auto resets = frames_of(*light, cmd::kResetOutputs);
    ASSERT_EQ(resets.size(), c.resets);
    if (!resets.empty()) {
      EXPECT_TRUE(resets[0].payload.empty());
    }
  }
}

}  // namespace
}  // namespace halvex_lib::commands
