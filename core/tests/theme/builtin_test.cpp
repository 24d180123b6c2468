#include "theme/builtin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace halvex_core::theme {
namespace {

using protocol::BuzzerSegment;
using protocol::BuzzerTrack;
using protocol::LedTrack;
using protocol::OutputScene;
using protocol::Rgb;

const std::vector<std::string> kNames{"default", "minimal", "neon", "nature", "aurora", "focus"};

TEST(BuiltinThemes, AllLoadUnderTheirOwnNameInFixedOrder) {
  EXPECT_EQ(builtin_theme_names(), kNames);
  ASSERT_EQ(builtin_themes().size(), kNames.size());
  for (const auto& builtin : builtin_themes()) {
    SCOPED_TRACE(builtin.name);
    const auto theme = load(builtin.text);
    ASSERT_TRUE(theme) << theme.error().display();
    EXPECT_EQ(theme->theme.name, builtin.name);
    EXPECT_EQ(load_builtin(builtin.name), *theme);
    EXPECT_EQ(builtin_theme_text(builtin.name), builtin.text);

    // None maps IDLE: the engine shows the all-off scene for it.
    EXPECT_EQ(compile_state(*theme, "IDLE"), std::unexpected(ThemeError::unmapped("IDLE")));
  }
}

TEST(BuiltinThemes, LookupIsExact) {
  for (const char* name : {"Default", "default ", " default", "", "focus\n", "custom"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(load_builtin(name).has_value());
    EXPECT_FALSE(builtin_theme_text(name).has_value());
  }
}

// Expected scenes, written from the built-in theme tables independently of the theme texts.
constexpr std::uint8_t kConstant = 0, kSquare = 1, kTriangle = 2, kSawUp = 3;
constexpr std::uint8_t kHigh = 2;

Rgb rgb(std::uint32_t hex) {
  return Rgb{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
             static_cast<std::uint8_t>(hex)};
}

LedTrack led(std::uint8_t curve, std::uint32_t low, std::uint32_t high, std::uint8_t brightness,
             std::uint16_t period = 0, std::uint8_t duty = 0, std::uint16_t repeat = 0,
             std::uint8_t end = 0) {
  return LedTrack{curve, rgb(low), rgb(high), brightness, period, 0, duty, repeat, end};
}

LedTrack with_phase(LedTrack track, std::uint16_t phase) {
  track.phase = phase;
  return track;
}

std::array<LedTrack, 3> same(LedTrack track) {
  return {track, track, track};
}

// Three equal LEDs at 0, 120 and 240 degrees.
std::array<LedTrack, 3> phased(LedTrack track) {
  return {track, with_phase(track, 21845), with_phase(track, 43690)};
}

BuzzerTrack once(std::vector<BuzzerSegment> segments) {
  return BuzzerTrack{0, 1, std::move(segments)};
}

OutputScene scene(std::uint16_t transition, std::array<LedTrack, 3> leds, BuzzerTrack buzzer = {}) {
  OutputScene s;
  s.transition_ms = transition;
  s.leds = leds;
  s.buzzer = std::move(buzzer);
  return s;
}

TEST(BuiltinThemes, CompileEveryMappedStateToItsTableScene) {
  struct Case {
    const char* theme;
    const char* state;
    OutputScene expected;
    std::optional<std::uint64_t> hold_ms;
  };
  const LedTrack off{};
  const Case cases[] = {
      {"default", "WORKING", scene(300, phased(led(kTriangle, 0x003366, 0x4A9EFF, 70, 1200))), {}},
      {"default", "WAITING", scene(300, same(led(kTriangle, 0x3D2B00, 0xFFB400, 60, 1800))), {}},
      {"default", "SUCCESS", scene(500, same(led(kConstant, 0, 0x00E676, 80))), 0},
      {"default", "ERROR",
       scene(0, same(led(kSquare, 0, 0xFF3B30, 90, 400, 50, 8, kHigh)), once({{2000, 150, 60}})),
       0},

      {"minimal", "WORKING", scene(500, same(led(kConstant, 0, 0xFFFFFF, 30))), {}},
      {"minimal", "WAITING", scene(500, same(led(kTriangle, 0x1A1A1A, 0xFFFFFF, 25, 3000))), {}},
      {"minimal", "SUCCESS", scene(500, same(led(kConstant, 0, 0xFFFFFF, 55))), 5000},
      {"minimal", "ERROR", scene(0, same(led(kSquare, 0, 0xFFFFFF, 90, 600, 50, 12, kHigh))), 0},

      {"neon", "WORKING", scene(200, phased(led(kSawUp, 0x003333, 0x00FFFF, 70, 900))), {}},
      {"neon", "WAITING", scene(200, same(led(kTriangle, 0x330033, 0xFF00FF, 60, 800))), {}},
      {"neon", "SUCCESS", scene(300, same(led(kConstant, 0, 0x39FF14, 80)), once({{880, 120, 50}})),
       5000},
      {"neon", "ERROR",
       scene(0, same(led(kSquare, 0, 0xFF0000, 100, 250, 50, 12, kHigh)),
             once({{2000, 200, 70}, {0, 150, 0}, {2000, 200, 70}, {0, 150, 0}, {2000, 200, 70}})),
       0},

      {"nature", "WORKING", scene(800, same(led(kTriangle, 0x1A2E1A, 0x6B8E6B, 55, 2400))), {}},
      {"nature", "WAITING", scene(800, same(led(kTriangle, 0x2E241A, 0xB08968, 45, 3000))), {}},
      {"nature", "SUCCESS", scene(1000, same(led(kConstant, 0, 0x7BA05B, 60))), 5000},
      {"nature", "ERROR",
       scene(300, same(led(kSquare, 0, 0xB0413E, 70, 800, 50, 6, kHigh)), once({{1500, 120, 30}})),
       0},

      {"aurora",
       "WORKING",
       scene(600, {led(kTriangle, 0x003333, 0x00E5FF, 60, 2000),
                   with_phase(led(kTriangle, 0x2A1A3E, 0xB388FF, 60, 2000), 21845),
                   with_phase(led(kTriangle, 0x331A24, 0xFF80AB, 60, 2000), 43690)}),
       {}},
      {"aurora", "WAITING", scene(400, same(led(kTriangle, 0x1A1A2E, 0xC5CAE9, 40, 1800))), {}},
      {"aurora", "SUCCESS",
       scene(600, {led(kConstant, 0, 0x00E5FF, 50), led(kConstant, 0, 0xB388FF, 50),
                   led(kConstant, 0, 0xFF80AB, 50)}),
       5000},
      {"aurora", "ERROR",
       scene(0, same(led(kSquare, 0, 0xFF3B30, 80, 500, 50, 10, kHigh)), once({{2000, 150, 50}})),
       0},

      {"focus",
       "WORKING",
       scene(600, {off, led(kTriangle, 0x0A1A1A, 0x4DD0E1, 40, 2000), off}),
       {}},
      {"focus",
       "WAITING",
       scene(600, {off, led(kTriangle, 0x1A1400, 0xFFD54F, 30, 2600), off}),
       {}},
      {"focus", "SUCCESS", scene(600, {off, led(kConstant, 0, 0x81C784, 40), off}), 5000},
      {"focus", "ERROR",
       scene(0, {off, led(kSquare, 0, 0xE57373, 60, 700, 50, 8, kHigh), off},
             once({{2000, 120, 30}})),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.state);
    const auto theme = load_builtin(c.theme);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->states.size(), 4U);
    const auto compiled = compile_state(*theme, c.state);
    ASSERT_TRUE(compiled) << compiled.error().display();
    EXPECT_EQ(*compiled, c.expected) << protocol::debug_string(*compiled);
    EXPECT_EQ(theme->states.at(c.state).hold_ms, c.hold_ms);
  }
}

protocol::Bytes hex_bytes(std::string_view text) {
  protocol::Bytes bytes;
  std::istringstream in{std::string(text)};
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

TEST(BuiltinThemes, SceneTravelsAsTheseSetSceneBytes) {
  const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
  struct Case {
    const char* theme;
    const char* state;
    std::string bytes;
  };
  const Case cases[] = {
      {"default", "WORKING",
       "01 01 00 01 2C 00 "
       "02 00 33 66 4A 9E FF 46 04 B0 00 00 00 00 00 00 "
       "02 00 33 66 4A 9E FF 46 04 B0 55 55 00 00 00 00 "
       "02 00 33 66 4A 9E FF 46 04 B0 AA AA 00 00 00 00 "
       "00 00 00 00 00"},
      {"minimal", "ERROR",
       "01 01 00 00 00 00 "
       "01 00 00 00 FF FF FF 5A 02 58 00 00 32 00 0C 02 "
       "01 00 00 00 FF FF FF 5A 02 58 00 00 32 00 0C 02 "
       "01 00 00 00 FF FF FF 5A 02 58 00 00 32 00 0C 02 "
       "00 00 00 00 00"},
      {"neon", "ERROR",
       "01 01 00 00 00 00 "
       "01 00 00 00 FF 00 00 64 00 FA 00 00 32 00 0C 02 "
       "01 00 00 00 FF 00 00 64 00 FA 00 00 32 00 0C 02 "
       "01 00 00 00 FF 00 00 64 00 FA 00 00 32 00 0C 02 "
       "00 00 00 01 05 "
       "07 D0 00 C8 46 00 00 00 96 00 07 D0 00 C8 46 00 00 00 96 00 07 D0 00 C8 46"},
      {"nature", "SUCCESS",
       "01 01 00 03 E8 00 "
       "00 00 00 00 7B A0 5B 3C 00 00 00 00 00 00 00 00 "
       "00 00 00 00 7B A0 5B 3C 00 00 00 00 00 00 00 00 "
       "00 00 00 00 7B A0 5B 3C 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00"},
      {"aurora", "WORKING",
       "01 01 00 02 58 00 "
       "02 00 33 33 00 E5 FF 3C 07 D0 00 00 00 00 00 00 "
       "02 2A 1A 3E B3 88 FF 3C 07 D0 55 55 00 00 00 00 "
       "02 33 1A 24 FF 80 AB 3C 07 D0 AA AA 00 00 00 00 "
       "00 00 00 00 00"},
      {"focus", "ERROR",
       "01 01 00 00 00 00 " + zeros16 + "01 00 00 00 E5 73 73 3C 02 BC 00 00 32 00 08 02 " +
           zeros16 + "00 00 00 01 01 07 D0 00 78 1E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.theme) + " " + c.state);
    const auto theme = load_builtin(c.theme);
    ASSERT_TRUE(theme);
    const auto compiled = compile_state(*theme, c.state);
    ASSERT_TRUE(compiled);
    EXPECT_EQ(compiled->encode_data(), hex_bytes(c.bytes));
  }
}

}  // namespace
}  // namespace halvex_core::theme
