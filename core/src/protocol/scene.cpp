#include "protocol/scene.hpp"

#include <fmt/format.h>

namespace halvex_core::protocol {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Two hex digits, or a plus sign and one hex digit. Bytes of a multi-byte character are never
// hex digits, so a pair that would split a character is refused here as well.
std::optional<std::uint8_t> hex_pair(char first, char second) {
  auto low = hex_digit(second);
  if (!low) return std::nullopt;
  if (first == '+') return *low;
  auto high = hex_digit(first);
  if (!high) return std::nullopt;
  return static_cast<std::uint8_t>(*high * 16 + *low);
}

void put_rgb(Bytes& out, const Rgb& c) {
  out.push_back(c.r);
  out.push_back(c.g);
  out.push_back(c.b);
}

template <typename T, typename F>
std::string debug_list(const T& items, F&& each) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    out += each(item);
  }
  return out + "]";
}

}  // namespace

std::optional<Rgb> Rgb::from_hex(std::string_view text) {
  const auto start = text.find_first_not_of('#');
  const std::string_view hex =
      start == std::string_view::npos ? std::string_view{} : text.substr(start);
  if (hex.size() != 6) return std::nullopt;
  auto r = hex_pair(hex[0], hex[1]);
  auto g = hex_pair(hex[2], hex[3]);
  auto b = hex_pair(hex[4], hex[5]);
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

Bytes OutputScene::encode_data() const {
  Bytes out;
  out.reserve(kSceneHeaderLen + kSegmentLen * buzzer.segments.size());
  out.push_back(0x01);
  out.push_back(0x01);
  out.push_back(apply_mode);
  put_u16(out, transition_ms);
  out.push_back(0x00);
  for (const LedTrack& t : leds) {
    out.push_back(t.curve);
    put_rgb(out, t.low);
    put_rgb(out, t.high);
    out.push_back(t.brightness);
    put_u16(out, t.period_ms);
    put_u16(out, t.phase);
    out.push_back(t.duty_percent);
    put_u16(out, t.repeat_count);
    out.push_back(t.end_level);
  }
  put_u16(out, buzzer.start_delay_ms);
  put_u16(out, buzzer.repeat_count);
  // The count byte wraps for scenes beyond 255 segments; such a payload is far over the frame
  // limit and is refused when the frame is built.
  out.push_back(static_cast<std::uint8_t>(buzzer.segments.size()));
  for (const BuzzerSegment& s : buzzer.segments) {
    put_u16(out, s.frequency_hz);
    put_u16(out, s.duration_ms);
    out.push_back(s.volume);
  }
  return out;
}

std::string debug_string(const Rgb& c) {
  return fmt::format("Rgb({}, {}, {})", c.r, c.g, c.b);
}

std::string debug_string(const LedTrack& t) {
  return fmt::format(
      "LedTrack {{ curve: {}, low: {}, high: {}, brightness: {}, period_ms: {}, phase: {}, "
      "duty_percent: {}, repeat_count: {}, end_level: {} }}",
      t.curve, debug_string(t.low), debug_string(t.high), t.brightness, t.period_ms, t.phase,
      t.duty_percent, t.repeat_count, t.end_level);
}

std::string debug_string(const BuzzerSegment& s) {
  return fmt::format("BuzzerSegment {{ frequency_hz: {}, duration_ms: {}, volume: {} }}",
                     s.frequency_hz, s.duration_ms, s.volume);
}

std::string debug_string(const BuzzerTrack& t) {
  return fmt::format(
      "BuzzerTrack {{ start_delay_ms: {}, repeat_count: {}, segments: {} }}", t.start_delay_ms,
      t.repeat_count,
      debug_list(t.segments, [](const BuzzerSegment& s) { return debug_string(s); }));
}

std::string debug_string(const OutputScene& s) {
  return fmt::format("OutputScene {{ apply_mode: {}, transition_ms: {}, leds: {}, buzzer: {} }}",
                     s.apply_mode, s.transition_ms,
                     debug_list(s.leds, [](const LedTrack& t) { return debug_string(t); }),
                     debug_string(s.buzzer));
}

}  // namespace halvex_core::protocol
