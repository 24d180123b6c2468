#pragma once
// A theme document as read: its identity, the named scenes (what the three LEDs and the buzzer
// do) and the table from business-state names to a scene with its timings. Only theme::load
// produces one, so every ThemeFile the program holds has passed validation. Also the theme
// area's error value.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/scene.hpp"

namespace halvex_core::theme {

// The codes that travel to the light; spelt "CONSTANT", "SQUARE", "TRIANGLE", "SAW_UP",
// "SAW_DOWN" and "OFF", "LOW", "HIGH" in a document.
using Curve = protocol::Curve;
using EndLevel = protocol::EndLevel;

struct ThemeMeta {
  std::string name;
  std::uint32_t version = 0;

  friend bool operator==(const ThemeMeta&, const ThemeMeta&) = default;
};

// One LED's behaviour in a scene. Colours stay text until validation and compilation.
struct LedTrackDef {
  Curve curve = Curve::Constant;
  std::optional<std::string> low;
  std::string high;
  std::uint8_t brightness = 0;
  std::optional<std::uint16_t> period_ms;
  std::optional<std::uint16_t> phase_deg;
  std::optional<std::uint8_t> duty_percent;
  std::optional<std::uint16_t> repeat;
  std::optional<EndLevel> end_level;

  friend bool operator==(const LedTrackDef&, const LedTrackDef&) = default;
};

struct BuzzerSegmentDef {
  std::uint16_t frequency_hz = 0;
  std::uint16_t duration_ms = 0;
  std::uint8_t volume = 0;

  friend bool operator==(const BuzzerSegmentDef&, const BuzzerSegmentDef&) = default;
};

struct BuzzerTrackDef {
  std::optional<std::uint16_t> start_delay_ms;
  std::optional<std::uint16_t> repeat;
  std::vector<BuzzerSegmentDef> segments;

  friend bool operator==(const BuzzerTrackDef&, const BuzzerTrackDef&) = default;
};

// leds: one entry per LED in the light's order (1 is the middle one); null means that LED is off.
struct Scene {
  std::vector<std::optional<LedTrackDef>> leds;
  std::optional<BuzzerTrackDef> buzzer;

  friend bool operator==(const Scene&, const Scene&) = default;
};

struct StateConfig {
  std::string scene;
  std::optional<std::uint16_t> transition_ms;
  std::optional<std::uint64_t> hold_ms;

  friend bool operator==(const StateConfig&, const StateConfig&) = default;
};

// Scenes and states are keyed by name; a name given twice in a document keeps its later entry.
// The maps are ordered so that validation names the same offender on every run.
struct ThemeFile {
  ThemeMeta theme;
  std::map<std::string, Scene, std::less<>> scenes;
  std::map<std::string, StateConfig, std::less<>> states;

  friend bool operator==(const ThemeFile&, const ThemeFile&) = default;
};

struct ThemeError {
  enum class Kind {
    Json,      // the document cannot be read; text: the reader's description with line and column
    Invalid,   // a validation rule failed; text: that rule's message
    Unmapped,  // the theme does not map a business state; text: the state name
  };

  Kind kind = Kind::Invalid;
  std::string text;

  static ThemeError json(std::string text) { return {Kind::Json, std::move(text)}; }
  static ThemeError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static ThemeError unmapped(std::string state) { return {Kind::Unmapped, std::move(state)}; }

  // "主题 JSON 解析失败: {}", "主题校验失败: {}", "状态未映射: {}".
  std::string display() const;

  friend bool operator==(const ThemeError&, const ThemeError&) = default;
};

}  // namespace halvex_core::theme
