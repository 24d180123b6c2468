#include "theme/compile.hpp"

#include <fmt/format.h>

#include <string>

#include "base/result.hpp"

namespace halvex_core::theme {

namespace {

protocol::LedTrack compile_led(const LedTrackDef& def) {
  const auto colour = [](std::string_view text) {
    return protocol::Rgb::from_hex(text).value_or(protocol::Rgb{});
  };
  protocol::LedTrack track;
  track.curve = static_cast<std::uint8_t>(def.curve);
  track.low = def.low ? colour(*def.low) : protocol::Rgb{};
  track.high = colour(def.high);
  track.brightness = def.brightness;
  track.period_ms = def.period_ms.value_or(0);
  track.phase = phase_from_degrees(def.phase_deg.value_or(0));
  track.duty_percent = def.duty_percent.value_or(0);
  track.repeat_count = def.repeat.value_or(0);
  track.end_level = static_cast<std::uint8_t>(def.end_level.value_or(EndLevel::Off));
  return track;
}

}  // namespace

std::uint16_t phase_from_degrees(std::uint16_t degrees) {
  // Widened first: degrees × 65536 does not fit the int that a 16-bit value promotes to.
  return static_cast<std::uint16_t>((std::uint32_t{degrees} * 65536U / 360U) & 0xFFFFU);
}

Result<protocol::OutputScene, ThemeError> compile_state(const ThemeFile& theme,
                                                        std::string_view state) {
  const auto entry = theme.states.find(state);
  if (entry == theme.states.end()) return std::unexpected(ThemeError::unmapped(std::string(state)));
  const auto scene = theme.scenes.find(entry->second.scene);
  if (scene == theme.scenes.end()) {
    return std::unexpected(
        ThemeError::invalid(fmt::format("states[{}] 引用不存在的 SCENE", entry->first)));
  }

  protocol::OutputScene out;
  out.apply_mode = 0;
  out.transition_ms = entry->second.transition_ms.value_or(0);
  // Entries past the third have no place in the scene; missing ones stay all-zero (off).
  const auto& leds = scene->second.leds;
  for (std::size_t i = 0; i < out.leds.size() && i < leds.size(); ++i) {
    if (leds[i]) out.leds[i] = compile_led(*leds[i]);
  }
  if (const auto& buzzer = scene->second.buzzer) {
    out.buzzer.start_delay_ms = buzzer->start_delay_ms.value_or(0);
    out.buzzer.repeat_count = buzzer->repeat.value_or(0);
    out.buzzer.segments.reserve(buzzer->segments.size());
    for (const auto& segment : buzzer->segments) {
      out.buzzer.segments.push_back(
          protocol::BuzzerSegment{segment.frequency_hz, segment.duration_ms, segment.volume});
    }
  }
  return out;
}

}  // namespace halvex_core::theme
