#include "protocol/scene.hpp"

#include <gtest/gtest.h>

namespace halvex_core::protocol {
namespace {

TEST(SceneEncoding, AllOffSceneIsFiftyNineBytes) {
  const Bytes data = OutputScene{}.encode_data();
  Bytes expected = {0x01, 0x01};
  expected.resize(59, 0x00);
  EXPECT_EQ(data, expected);
}

TEST(SceneEncoding, FullSceneMatchesHandComputedBytes) {
  OutputScene scene;
  scene.apply_mode = 0;
  scene.transition_ms = 300;
  scene.leds[0] = LedTrack{.curve = 1,
                           .low = {0, 0, 0},
                           .high = {0xFF, 0x80, 0x00},
                           .brightness = 80,
                           .period_ms = 1000,
                           .phase = 16384,
                           .duty_percent = 50,
                           .repeat_count = 3,
                           .end_level = 2};
  scene.leds[1] = LedTrack{.curve = 2,
                           .low = {0x00, 0x33, 0x66},
                           .high = {0x10, 0x20, 0x30},
                           .brightness = 100,
                           .period_ms = 0x1234,
                           .phase = 0xABCD,
                           .duty_percent = 0,
                           .repeat_count = 0,
                           .end_level = 1};
  scene.buzzer = BuzzerTrack{
      .start_delay_ms = 0x0102, .repeat_count = 2, .segments = {{2000, 100, 50}, {0, 50, 0}}};

  // clang-format off
  const Bytes expected = {
      0x01, 0x01, 0x00, 0x01, 0x2C, 0x00,
      // LED 0
      0x01, 0x00, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x50, 0x03, 0xE8, 0x40, 0x00, 0x32, 0x00, 0x03, 0x02,
      // LED 1
      0x02, 0x00, 0x33, 0x66, 0x10, 0x20, 0x30, 0x64, 0x12, 0x34, 0xAB, 0xCD, 0x00, 0x00, 0x00, 0x01,
      // LED 2 (off)
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      // buzzer: delay, repeat, count, segments
      0x01, 0x02, 0x00, 0x02, 0x02,
      0x07, 0xD0, 0x00, 0x64, 0x32,
      0x00, 0x00, 0x00, 0x32, 0x00,
  };
  // clang-format on
  EXPECT_EQ(scene.encode_data(), expected);
  EXPECT_EQ(expected.size(), 69u);
}

TEST(SceneEncoding, SixteenSegmentsFitAFrameAndThirtySixDoNot) {
  OutputScene scene;
  scene.buzzer.segments.resize(16);
  EXPECT_EQ(scene.encode_data().size(), 139u);
  scene.buzzer.segments.resize(35);
  EXPECT_TRUE(build_frame(cmd::kSetScene, 1, scene.encode_data()).has_value());
  scene.buzzer.segments.resize(36);
  EXPECT_FALSE(build_frame(cmd::kSetScene, 1, scene.encode_data()).has_value());
}

TEST(RgbFromHex, AcceptsTheColourFormsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<Rgb> expected;
  };
  const Case cases[] = {
      {"#ff8000", Rgb{255, 128, 0}},
      {"FF8000", Rgb{255, 128, 0}},
      {"##ff8000", Rgb{255, 128, 0}},
      {"+F+F+F", Rgb{15, 15, 15}},
      {"#000000", Rgb{0, 0, 0}},
      {"#ff800", std::nullopt},
      {"#ff80000", std::nullopt},
      {"#gg0000", std::nullopt},
      {"#ff 800", std::nullopt},
      {"-F0000", std::nullopt},
      {"++0000", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      // Six bytes whose third byte lies inside a two-byte character.
      {"f\xC3\xA9"
       "000",
       std::nullopt},
      {"#f\xC3\xA9"
       "00f",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Rgb::from_hex(c.text), c.expected);
  }
}

TEST(SceneDebugText, NamesEveryFieldInOrder) {
  OutputScene scene;
  scene.transition_ms = 300;
  scene.leds[0].high = {255, 128, 0};
  scene.buzzer.segments = {{2000, 100, 50}};
  EXPECT_EQ(
      debug_string(scene),
      "OutputScene { apply_mode: 0, transition_ms: 300, leds: ["
      "LedTrack { curve: 0, low: Rgb(0, 0, 0), high: Rgb(255, 128, 0), brightness: 0, period_ms: "
      "0, "
      "phase: 0, duty_percent: 0, repeat_count: 0, end_level: 0 }, "
      "LedTrack { curve: 0, low: Rgb(0, 0, 0), high: Rgb(0, 0, 0), brightness: 0, period_ms: 0, "
      "phase: 0, duty_percent: 0, repeat_count: 0, end_level: 0 }, "
      "LedTrack { curve: 0, low: Rgb(0, 0, 0), high: Rgb(0, 0, 0), brightness: 0, period_ms: 0, "
      "phase: 0, duty_percent: 0, repeat_count: 0, end_level: 0 }], "
      "buzzer: BuzzerTrack { start_delay_ms: 0, repeat_count: 0, segments: ["
      "BuzzerSegment { frequency_hz: 2000, duration_ms: 100, volume: 50 }] } }");
}

}  // namespace
}  // namespace halvex_core::protocol
