#include "theme/load.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "base/result.hpp"
#include "base/try.hpp"
#include "json/record_fields.hpp"

namespace halvex_core::theme {

namespace {

using json::FieldReader;
using json::member;
using json::StrictReader;

constexpr auto kRequired = json::Presence::Required;
constexpr auto kOptional = json::Presence::Optional;

constexpr std::array<std::string_view, 5> kCurveSpellings{"CONSTANT", "SQUARE", "TRIANGLE",
                                                          "SAW_UP", "SAW_DOWN"};
constexpr std::array<std::string_view, 3> kEndLevelSpellings{"OFF", "LOW", "HIGH"};
constexpr json::EnumSchema kCurveSpec{"Curve", kCurveSpellings};
constexpr json::EnumSchema kEndLevelSpec{"EndLevel", kEndLevelSpellings};

constexpr FieldReader<ThemeMeta> kThemeMetaFields[] = {
    {{"name", kRequired}, member<&ThemeMeta::name>},
    {{"version", kRequired}, member<&ThemeMeta::version>},
};

constexpr FieldReader<LedTrackDef> kLedFields[] = {
    {{"curve", kRequired},
     [](StrictReader& r, LedTrackDef& led) {
       led.curve = static_cast<Curve>(r.read_enum(kCurveSpec));
     }},
    {{"low", kOptional}, member<&LedTrackDef::low>},
    {{"high", kRequired}, member<&LedTrackDef::high>},
    {{"brightness", kRequired}, member<&LedTrackDef::brightness>},
    {{"period_ms", kOptional}, member<&LedTrackDef::period_ms>},
    {{"phase_deg", kOptional}, member<&LedTrackDef::phase_deg>},
    {{"duty_percent", kOptional}, member<&LedTrackDef::duty_percent>},
    {{"repeat", kOptional}, member<&LedTrackDef::repeat>},
    {{"end_level", kOptional},
     [](StrictReader& r, LedTrackDef& led) {
       if (!r.take_null()) led.end_level = static_cast<EndLevel>(r.read_enum(kEndLevelSpec));
     }},
};

constexpr FieldReader<BuzzerSegmentDef> kSegmentFields[] = {
    {{"frequency_hz", kRequired}, member<&BuzzerSegmentDef::frequency_hz>},
    {{"duration_ms", kRequired}, member<&BuzzerSegmentDef::duration_ms>},
    {{"volume", kRequired}, member<&BuzzerSegmentDef::volume>},
};

constexpr FieldReader<BuzzerTrackDef> kBuzzerFields[] = {
    {{"start_delay_ms", kOptional}, member<&BuzzerTrackDef::start_delay_ms>},
    {{"repeat", kOptional}, member<&BuzzerTrackDef::repeat>},
    {{"segments", kRequired},
     [](StrictReader& r, BuzzerTrackDef& buzzer) {
       for (auto seq = r.sequence(); seq.next();) {
         buzzer.segments.push_back(json::read_record(r, "BuzzerSegmentDef", kSegmentFields));
       }
     }},
};

constexpr FieldReader<Scene> kSceneFields[] = {
    {{"leds", kRequired},
     [](StrictReader& r, Scene& scene) {
       for (auto seq = r.sequence(); seq.next();) {
         if (r.take_null()) {
           scene.leds.emplace_back();
         } else {
           scene.leds.emplace_back(json::read_record(r, "LedTrackDef", kLedFields));
         }
       }
     }},
    {{"buzzer", kOptional},
     [](StrictReader& r, Scene& scene) {
       if (!r.take_null()) scene.buzzer = json::read_record(r, "BuzzerTrackDef", kBuzzerFields);
     }},
};

constexpr FieldReader<StateConfig> kStateFields[] = {
    {{"scene", kRequired}, member<&StateConfig::scene>},
    {{"transition_ms", kOptional}, member<&StateConfig::transition_ms>},
    {{"hold_ms", kOptional}, member<&StateConfig::hold_ms>},
};

// Scenes and states keep the later entry of a name given twice.
constexpr FieldReader<ThemeFile> kThemeFileFields[] = {
    {{"theme", kRequired},
     [](StrictReader& r, ThemeFile& file) {
       file.theme = json::read_record(r, "ThemeMeta", kThemeMetaFields);
     }},
    {{"scenes", kRequired},
     [](StrictReader& r, ThemeFile& file) {
       for (auto map = r.map(); auto key = map.next_key();) {
         file.scenes.insert_or_assign(std::move(*key), json::read_record(r, "Scene", kSceneFields));
       }
     }},
    {{"states", kRequired},
     [](StrictReader& r, ThemeFile& file) {
       for (auto map = r.map(); auto key = map.next_key();) {
         file.states.insert_or_assign(std::move(*key),
                                      json::read_record(r, "StateConfig", kStateFields));
       }
     }},
};

ThemeFile read_theme_file(StrictReader& r) {
  return json::read_record(r, "ThemeFile", kThemeFileFields);
}

bool is_colour(std::string_view text) {
  return protocol::Rgb::from_hex(text).has_value();
}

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

Result<void, ThemeError> validate(const ThemeFile& theme) {
  const auto invalid = [](std::string text) {
    return std::unexpected(ThemeError::invalid(std::move(text)));
  };
  if (!is_valid_name(theme.theme.name))
    return invalid("theme.name 命名非法（允许字母数字_-，≤64）");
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
      return invalid(
          fmt::format("states[{}].transition_ms 超过静态上限 {}", name, kMaxTransitionMs));
    }
  }
  return {};
}

Result<ThemeFile, ThemeError> load(std::string_view text) {
  auto file = json::read_document(text, read_theme_file);
  if (!file) return std::unexpected(ThemeError::json(file.error().message()));
  TRY(validate(*file));
  return std::move(*file);
}

}  // namespace halvex_core::theme
