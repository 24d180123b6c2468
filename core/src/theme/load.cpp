#include "theme/load.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "json/strict_reader.hpp"

namespace halvex_core::theme {

namespace {

using json::FieldSchema;
using json::Presence;
using json::RecordSchema;
using json::StrictReader;

constexpr auto kRequired = Presence::Required;
constexpr auto kOptional = Presence::Optional;

constexpr std::array<FieldSchema, 3> kThemeFileFields{{
    {"theme", kRequired},
    {"scenes", kRequired},
    {"states", kRequired},
}};
constexpr std::array<FieldSchema, 2> kThemeMetaFields{{
    {"name", kRequired},
    {"version", kRequired},
}};
constexpr std::array<FieldSchema, 2> kSceneFields{{
    {"leds", kRequired},
    {"buzzer", kOptional},
}};
constexpr std::array<FieldSchema, 9> kLedFields{{
    {"curve", kRequired},
    {"low", kOptional},
    {"high", kRequired},
    {"brightness", kRequired},
    {"period_ms", kOptional},
    {"phase_deg", kOptional},
    {"duty_percent", kOptional},
    {"repeat", kOptional},
    {"end_level", kOptional},
}};
constexpr std::array<FieldSchema, 3> kBuzzerFields{{
    {"start_delay_ms", kOptional},
    {"repeat", kOptional},
    {"segments", kRequired},
}};
constexpr std::array<FieldSchema, 3> kSegmentFields{{
    {"frequency_hz", kRequired},
    {"duration_ms", kRequired},
    {"volume", kRequired},
}};
constexpr std::array<FieldSchema, 3> kStateFields{{
    {"scene", kRequired},
    {"transition_ms", kOptional},
    {"hold_ms", kOptional},
}};

constexpr RecordSchema kThemeFileSpec{"ThemeFile", kThemeFileFields};
constexpr RecordSchema kThemeMetaSpec{"ThemeMeta", kThemeMetaFields};
constexpr RecordSchema kSceneSpec{"Scene", kSceneFields};
constexpr RecordSchema kLedSpec{"LedTrackDef", kLedFields};
constexpr RecordSchema kBuzzerSpec{"BuzzerTrackDef", kBuzzerFields};
constexpr RecordSchema kSegmentSpec{"BuzzerSegmentDef", kSegmentFields};
constexpr RecordSchema kStateSpec{"StateConfig", kStateFields};

constexpr std::array<std::string_view, 5> kCurveSpellings{"CONSTANT", "SQUARE", "TRIANGLE",
                                                          "SAW_UP", "SAW_DOWN"};
constexpr std::array<std::string_view, 3> kEndLevelSpellings{"OFF", "LOW", "HIGH"};
constexpr json::EnumSchema kCurveSpec{"Curve", kCurveSpellings};
constexpr json::EnumSchema kEndLevelSpec{"EndLevel", kEndLevelSpellings};

// Optional fields: absent and null both mean "not given".
template <class T>
std::optional<T> read_optional_unsigned(StrictReader& r) {
  if (r.take_null()) return std::nullopt;
  return r.read_unsigned<T>();
}

ThemeMeta read_meta(StrictReader& r) {
  ThemeMeta meta;
  for (auto rec = r.record(kThemeMetaSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: meta.name = r.read_string(); break;
      case 1: meta.version = r.read_unsigned<std::uint32_t>(); break;
    }
  }
  return meta;
}

LedTrackDef read_led(StrictReader& r) {
  LedTrackDef led;
  for (auto rec = r.record(kLedSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: led.curve = static_cast<Curve>(r.read_enum(kCurveSpec)); break;
      case 1:
        if (!r.take_null()) led.low = r.read_string();
        break;
      case 2: led.high = r.read_string(); break;
      case 3: led.brightness = r.read_unsigned<std::uint8_t>(); break;
      case 4: led.period_ms = read_optional_unsigned<std::uint16_t>(r); break;
      case 5: led.phase_deg = read_optional_unsigned<std::uint16_t>(r); break;
      case 6: led.duty_percent = read_optional_unsigned<std::uint8_t>(r); break;
      case 7: led.repeat = read_optional_unsigned<std::uint16_t>(r); break;
      case 8:
        if (!r.take_null()) led.end_level = static_cast<EndLevel>(r.read_enum(kEndLevelSpec));
        break;
    }
  }
  return led;
}

BuzzerSegmentDef read_segment(StrictReader& r) {
  BuzzerSegmentDef segment;
  for (auto rec = r.record(kSegmentSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: segment.frequency_hz = r.read_unsigned<std::uint16_t>(); break;
      case 1: segment.duration_ms = r.read_unsigned<std::uint16_t>(); break;
      case 2: segment.volume = r.read_unsigned<std::uint8_t>(); break;
    }
  }
  return segment;
}

BuzzerTrackDef read_buzzer(StrictReader& r) {
  BuzzerTrackDef buzzer;
  for (auto rec = r.record(kBuzzerSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: buzzer.start_delay_ms = read_optional_unsigned<std::uint16_t>(r); break;
      case 1: buzzer.repeat = read_optional_unsigned<std::uint16_t>(r); break;
      case 2:
        for (auto seq = r.sequence(); seq.next();) buzzer.segments.push_back(read_segment(r));
        break;
    }
  }
  return buzzer;
}

Scene read_scene(StrictReader& r) {
  Scene scene;
  for (auto rec = r.record(kSceneSpec); auto field = rec.next();) {
    switch (*field) {
      case 0:
        for (auto seq = r.sequence(); seq.next();) {
          if (r.take_null()) {
            scene.leds.emplace_back();
          } else {
            scene.leds.emplace_back(read_led(r));
          }
        }
        break;
      case 1:
        if (!r.take_null()) scene.buzzer = read_buzzer(r);
        break;
    }
  }
  return scene;
}

StateConfig read_state(StrictReader& r) {
  StateConfig state;
  for (auto rec = r.record(kStateSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: state.scene = r.read_string(); break;
      case 1: state.transition_ms = read_optional_unsigned<std::uint16_t>(r); break;
      case 2: state.hold_ms = read_optional_unsigned<std::uint64_t>(r); break;
    }
  }
  return state;
}

ThemeFile read_theme_file(StrictReader& r) {
  ThemeFile file;
  for (auto rec = r.record(kThemeFileSpec); auto field = rec.next();) {
    switch (*field) {
      case 0: file.theme = read_meta(r); break;
      case 1:
        for (auto map = r.map(); auto key = map.next_key();) {
          file.scenes.insert_or_assign(std::move(*key), read_scene(r));
        }
        break;
      case 2:
        for (auto map = r.map(); auto key = map.next_key();) {
          file.states.insert_or_assign(std::move(*key), read_state(r));
        }
        break;
    }
  }
  return file;
}

bool is_colour(std::string_view text) { return protocol::Rgb::from_hex(text).has_value(); }

std::optional<std::string> check_led(const std::string& scene, std::size_t index,
                                     const LedTrackDef& led) {
  const std::string p = fmt::format("scene[{}].leds[{}]", scene, index);
  if (led.brightness > 100) {
    return fmt::format("{}.brightness 必须在 0~100，实际 {}", p, led.brightness);
  }
  if (!is_colour(led.high)) return fmt::format("{}.high 颜色非法: {}", p, led.high);
  if (led.low && !is_colour(*led.low)) return fmt::format("{}.low 颜色非法: {}", p, *led.low);

  const auto given_nonzero = [](const auto& value) { return value && *value != 0; };
  switch (led.curve) {
    case Curve::Constant: {
      const std::pair<const char*, bool> keys[] = {
          {"period_ms", given_nonzero(led.period_ms)},
          {"phase_deg", given_nonzero(led.phase_deg)},
          {"duty_percent", given_nonzero(led.duty_percent)},
          {"repeat", given_nonzero(led.repeat)},
      };
      for (const auto& [key, bad] : keys) {
        if (bad) return fmt::format("{}.{} 在 CONSTANT 下必须省略或为 0", p, key);
      }
      break;
    }
    case Curve::Square:
    case Curve::Triangle:
    case Curve::SawUp:
    case Curve::SawDown:
      if (!led.period_ms) return fmt::format("{}.period_ms 必填（非 CONSTANT 曲线）", p);
      if (*led.period_ms == 0) return fmt::format("{}.period_ms 必须 > 0（非 CONSTANT 曲线）", p);
      if (led.curve == Curve::Square) {
        if (!led.duty_percent) return fmt::format("{}.duty_percent 在 SQUARE 下必填", p);
        if (*led.duty_percent < 1 || *led.duty_percent > 99) {
          return fmt::format("{}.duty_percent 必须在 1~99，实际 {}", p, *led.duty_percent);
        }
      } else if (given_nonzero(led.duty_percent)) {
        return fmt::format("{}.duty_percent 仅 SQUARE 有效", p);
      }
      break;
  }
  if (led.phase_deg && *led.phase_deg > 360) {
    return fmt::format("{}.phase_deg 必须在 0~360，实际 {}", p, *led.phase_deg);
  }
  return std::nullopt;
}

std::optional<std::string> check_scene(const std::string& name, const Scene& scene) {
  if (!is_valid_name(name)) return fmt::format("scene 名命名非法（允许字母数字_-，≤64）: {}", name);
  if (scene.leds.size() != 3) {
    return fmt::format("scene[{}].leds 长度必须为 3，实际 {}", name, scene.leds.size());
  }
  for (std::size_t i = 0; i < scene.leds.size(); ++i) {
    if (!scene.leds[i]) continue;
    if (auto fault = check_led(name, i, *scene.leds[i])) return fault;
  }
  if (scene.buzzer) {
    const std::string b = fmt::format("scene[{}].buzzer", name);
    const auto& segments = scene.buzzer->segments;
    if (segments.empty() || segments.size() > 16) {
      return fmt::format("{}.segments 必须在 1~16 条，实际 {}", b, segments.size());
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (segments[i].duration_ms == 0) {
        return fmt::format("{}.segments[{}].duration_ms 必须 > 0", b, i);
      }
      if (segments[i].volume > 100) {
        return fmt::format("{}.segments[{}].volume 必须在 0~100，实际 {}", b, i,
                           segments[i].volume);
      }
    }
  }
  return std::nullopt;
}

constexpr std::uint16_t kMaxTransitionMs = 2500;

}  // namespace

bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::expected<void, ThemeError> validate(const ThemeFile& theme) {
  const auto invalid = [](std::string text) {
    return std::unexpected(ThemeError::invalid(std::move(text)));
  };
  if (!is_valid_name(theme.theme.name)) return invalid("theme.name 命名非法（允许字母数字_-，≤64）");
  if (theme.theme.version != 1) {
    return invalid(fmt::format("theme.version 必须为 {}，实际 {}", 1, theme.theme.version));
  }
  if (theme.scenes.empty()) return invalid("scenes 不能为空");
  for (const auto& [name, scene] : theme.scenes) {
    if (auto fault = check_scene(name, scene)) return invalid(std::move(*fault));
  }
  for (const auto& [name, state] : theme.states) {
    if (!is_valid_name(name)) {
      return invalid(fmt::format("state 名命名非法（允许字母数字_-，≤64）: {}", name));
    }
    if (!theme.scenes.contains(state.scene)) {
      return invalid(fmt::format("states[{}].scene 引用不存在的 SCENE: {}", name, state.scene));
    }
    if (state.transition_ms && *state.transition_ms > kMaxTransitionMs) {
      return invalid(fmt::format("states[{}].transition_ms 超过静态上限 {}", name, kMaxTransitionMs));
    }
  }
  return {};
}

std::expected<ThemeFile, ThemeError> load(std::string_view text) {
  auto file = json::read_document(text, read_theme_file);
  if (!file) return std::unexpected(ThemeError::json(file.error().message()));
  if (auto valid = validate(*file); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*file);
}

}  // namespace halvex_core::theme
