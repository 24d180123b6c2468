#pragma once
// The scene model: what the light shows at once (three LED tracks and a buzzer track), the colour
// parser used by themes, and the SET_SCENE payload encoding.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.hpp"

namespace halvex_core::protocol {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  // "#ff8000", "FF8000", "##ff8000"; each pair is two hex digits or "+" and one hex digit.
  [[nodiscard]] static std::optional<Rgb> from_hex(std::string_view text);

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class Curve : std::uint8_t { Constant = 0, Square = 1, Triangle = 2, SawUp = 3, SawDown = 4 };
enum class EndLevel : std::uint8_t { Off = 0, Low = 1, High = 2 };

struct LedTrack {
  std::uint8_t curve = 0;
  Rgb low;
  Rgb high;
  std::uint8_t brightness = 0;
  std::uint16_t period_ms = 0;
  std::uint16_t phase = 0;
  std::uint8_t duty_percent = 0;
  std::uint16_t repeat_count = 0;
  std::uint8_t end_level = 0;

  friend bool operator==(const LedTrack&, const LedTrack&) = default;
};

struct BuzzerSegment {
  std::uint16_t frequency_hz = 0;
  std::uint16_t duration_ms = 0;
  std::uint8_t volume = 0;

  friend bool operator==(const BuzzerSegment&, const BuzzerSegment&) = default;
};

struct BuzzerTrack {
  std::uint16_t start_delay_ms = 0;
  std::uint16_t repeat_count = 0;
  std::vector<BuzzerSegment> segments;

  friend bool operator==(const BuzzerTrack&, const BuzzerTrack&) = default;
};

// A value-initialised OutputScene is the all-off scene.
struct OutputScene {
  std::uint8_t apply_mode = 0;
  std::uint16_t transition_ms = 0;
  std::array<LedTrack, 3> leds{};
  BuzzerTrack buzzer;

  // The SET_SCENE payload: 59 bytes plus 5 per buzzer segment. Writes the values as they are;
  // a scene with more than 35 segments is refused later, when the frame is built.
  Bytes encode_data() const;

  friend bool operator==(const OutputScene&, const OutputScene&) = default;
};

inline constexpr std::size_t kSceneHeaderLen = 59;
inline constexpr std::size_t kLedTrackLen = 16;
inline constexpr std::size_t kSegmentLen = 5;

// Debug text forms, used in log fields: `OutputScene { apply_mode: 0, …, leds: [LedTrack { … }],
// buzzer: BuzzerTrack { … } }`, a colour as `Rgb(255, 128, 0)`.
std::string debug_string(const Rgb& rgb);
std::string debug_string(const LedTrack& track);
std::string debug_string(const BuzzerSegment& segment);
std::string debug_string(const BuzzerTrack& track);
std::string debug_string(const OutputScene& scene);

}  // namespace halvex_core::protocol
