#include "theme/compile.hpp"

#include <gtest/gtest.h>

#include "theme/load.hpp"

namespace halvex_core::theme {
namespace {

using protocol::BuzzerSegment;
using protocol::LedTrack;
using protocol::OutputScene;
using protocol::Rgb;

TEST(ThemePhase, ConvertsDegreesRoundingDownAndWrappingAt360) {
  struct Case {
    std::uint16_t degrees;
    std::uint16_t phase;
  };
  const Case cases[] = {{0, 0},       {1, 182},     {45, 8192},   {90, 16384},
                        {120, 21845}, {180, 32768}, {240, 43690}, {270, 49152},
                        {359, 65353}, {360, 0},     {65535, 2730}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    EXPECT_EQ(phase_from_degrees(c.degrees), c.phase);
  }
}

// One scene with every kind of LED entry, mapped by two states.
ThemeFile sample_theme() {
  LedTrackDef full;
  full.curve = Curve::Square;
  full.low = "#102030";
  full.high = "#ff8000";
  full.brightness = 80;
  full.period_ms = 1000;
  full.phase_deg = 90;
  full.duty_percent = 50;
  full.repeat = 3;
  full.end_level = EndLevel::High;

  LedTrackDef sparse;  // CONSTANT with only what is required
  sparse.high = "00FF00";
  sparse.brightness = 10;

  Scene scene;
  scene.leds = {full, std::nullopt, sparse};
  scene.buzzer = BuzzerTrackDef{std::nullopt, 2, {{2000, 100, 50}, {0, 50, 0}}};

  ThemeFile theme;
  theme.theme = {"sample", 1};
  theme.scenes["mix"] = scene;
  theme.scenes["quiet"] = Scene{{std::nullopt, std::nullopt, std::nullopt}, std::nullopt};
  theme.states["WORKING"] = {"mix", 300, 5000};
  theme.states["WAITING"] = {"mix", std::nullopt, std::nullopt};
  theme.states["IDLE_QUIET"] = {"quiet", 0, std::nullopt};
  return theme;
}

TEST(ThemeCompile, MapsEveryFieldAndFillsWhatIsNotGiven) {
  const auto theme = sample_theme();
  ASSERT_TRUE(validate(theme)) << validate(theme).error().display();

  OutputScene expected;
  expected.transition_ms = 300;
  expected.leds[0] =
      LedTrack{1, Rgb{0x10, 0x20, 0x30}, Rgb{0xFF, 0x80, 0x00}, 80, 1000, 16384, 50, 3, 2};
  expected.leds[2] = LedTrack{0, Rgb{}, Rgb{0x00, 0xFF, 0x00}, 10, 0, 0, 0, 0, 0};
  expected.buzzer = {0, 2, {BuzzerSegment{2000, 100, 50}, BuzzerSegment{0, 50, 0}}};

  const auto working = compile_state(theme, "WORKING");
  ASSERT_TRUE(working);
  EXPECT_EQ(*working, expected);

  // The same scene for another state differs only in the transition.
  expected.transition_ms = 0;
  EXPECT_EQ(compile_state(theme, "WAITING"), expected);

  EXPECT_EQ(compile_state(theme, "IDLE_QUIET"), OutputScene{});
}

TEST(ThemeCompile, RefusesStatesTheThemeDoesNotMap) {
  const auto theme = sample_theme();
  for (const char* state : {"IDLE", "working", "WORKING ", ""}) {
    SCOPED_TRACE(state);
    const auto scene = compile_state(theme, state);
    ASSERT_FALSE(scene);
    EXPECT_EQ(scene.error(), ThemeError::unmapped(state));
  }
  EXPECT_EQ(ThemeError::unmapped("IDLE").display(), "状态未映射: IDLE");
}

TEST(ThemeCompile, ToleratesDocumentsThatSkippedValidation) {
  auto theme = sample_theme();
  theme.states["BROKEN"] = {"nowhere", 0, std::nullopt};
  const auto broken = compile_state(theme, "BROKEN");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "主题校验失败: states[BROKEN] 引用不存在的 SCENE");

  // Too many or too few LED entries and a colour that does not convert: no crash, extra entries
  // ignored, missing ones off, the bad colour black.
  theme.scenes["mix"].leds.push_back(theme.scenes["mix"].leds[0]);
  theme.scenes["quiet"].leds = {
      LedTrackDef{Curve::Constant, "nope", "#zz0000", 5, {}, {}, {}, {}, {}}};
  const auto many = compile_state(theme, "WORKING");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->leds[0].curve, 1);
  const auto few = compile_state(theme, "IDLE_QUIET");
  ASSERT_TRUE(few);
  EXPECT_EQ(few->leds[0], (LedTrack{0, Rgb{}, Rgb{}, 5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(few->leds[1], LedTrack{});
}

}  // namespace
}  // namespace halvex_core::theme
