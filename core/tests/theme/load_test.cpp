#include "theme/load.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace halvex_core::theme {
namespace {

using Json = nlohmann::ordered_json;
using Edit = std::function<void(Json&)>;

// A valid document that exercises every record, edited by each case below.
Json base_document() {
  return Json::parse(R"({
    "theme": {"name": "probe", "version": 1},
    "scenes": {
      "s": {
        "leds": [
          {"curve": "SQUARE", "low": "#000000", "high": "#FF8000", "brightness": 80,
           "period_ms": 1000, "phase_deg": 90, "duty_percent": 50, "repeat": 3,
           "end_level": "HIGH"},
          null,
          {"curve": "CONSTANT", "high": "#00FF00", "brightness": 10}
        ],
        "buzzer": {"start_delay_ms": 5, "repeat": 2, "segments": [
          {"frequency_hz": 2000, "duration_ms": 100, "volume": 50},
          {"frequency_hz": 0, "duration_ms": 50, "volume": 0}
        ]}
      }
    },
    "states": {"WORKING": {"scene": "s", "transition_ms": 300, "hold_ms": 5000}}
  })");
}

Edit set(std::string pointer, Json value) {
  return [pointer = std::move(pointer), value = std::move(value)](Json& doc) {
    doc[Json::json_pointer(pointer)] = value;
  };
}

Edit erase(std::string pointer) {
  return [pointer = Json::json_pointer(std::move(pointer))](Json& doc) {
    auto& parent = doc[pointer.parent_pointer()];
    if (parent.is_array()) {
      parent.erase(std::stoul(pointer.back()));
    } else {
      parent.erase(pointer.back());
    }
  };
}

Edit both(Edit first, Edit second) {
  return [first = std::move(first), second = std::move(second)](Json& doc) {
    first(doc);
    second(doc);
  };
}

Json segments(std::size_t count) {
  Json list = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({{"frequency_hz", 440}, {"duration_ms", 10}, {"volume", 10}});
  }
  return list;
}

// The outcome of loading the edited base document: "ok", or the error's display text without
// the position (positions are pinned separately).
std::string load_edited(const Edit& edit) {
  Json doc = base_document();
  edit(doc);
  const auto theme = load(doc.dump());
  if (theme) return "ok";
  std::string text = theme.error().display();
  if (const auto at = text.find(" at line "); at != std::string::npos) text.resize(at);
  return text;
}

struct Case {
  const char* name;
  Edit edit;
  std::string expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_edited(c.edit), c.expected);
  }
}

TEST(ThemeReading, RefusesDocumentsThatDoNotFitTheFormat) {
  const std::string json = "主题 JSON 解析失败: ";
  run({
      {"base document", [](Json&) {}, "ok"},
      {"extra key at the root", set("/extra", 1),
       json + "unknown field `extra`, expected one of `theme`, `scenes`, `states`"},
      {"extra key in theme", set("/theme/author", "x"),
       json + "unknown field `author`, expected `name` or `version`"},
      {"extra key in a scene", set("/scenes/s/name", "x"),
       json + "unknown field `name`, expected `leds` or `buzzer`"},
      {"extra key in an LED", set("/scenes/s/leds/0/color", "#FFFFFF"),
       json + "unknown field `color`, expected one of `curve`, `low`, `high`, `brightness`, "
              "`period_ms`, `phase_deg`, `duty_percent`, `repeat`, `end_level`"},
      {"extra key in the buzzer", set("/scenes/s/buzzer/volume", 1),
       json + "unknown field `volume`, expected one of `start_delay_ms`, `repeat`, `segments`"},
      {"extra key in a segment", set("/scenes/s/buzzer/segments/0/pitch", 1),
       json + "unknown field `pitch`, expected one of `frequency_hz`, `duration_ms`, `volume`"},
      {"extra key in a state", set("/states/WORKING/priority", 1),
       json + "unknown field `priority`, expected one of `scene`, `transition_ms`, `hold_ms`"},
      {"required key missing", erase("/scenes/s/leds/0/high"), json + "missing field `high`"},
      {"required root key missing", erase("/states"), json + "missing field `states`"},
      {"required key null", set("/scenes/s/leds/0/high", nullptr),
       json + "invalid type: null, expected a string"},
      {"optional colour null", set("/scenes/s/leds/0/low", nullptr), "ok"},
      {"buzzer null", set("/scenes/s/buzzer", nullptr), "ok"},
      {"buzzer absent", erase("/scenes/s/buzzer"), "ok"},
      {"leds null", set("/scenes/s/leds", nullptr),
       json + "invalid type: null, expected a sequence"},
      {"brightness beyond 8 bits", set("/scenes/s/leds/0/brightness", 300),
       json + "invalid value: integer `300`, expected u8"},
      {"brightness within 8 bits reads, validation refuses",
       set("/scenes/s/leds/0/brightness", 150),
       "主题校验失败: scene[s].leds[0].brightness 必须在 0~100，实际 150"},
      {"phase beyond 16 bits", set("/scenes/s/leds/0/phase_deg", 70000),
       json + "invalid value: integer `70000`, expected u16"},
      {"phase within 16 bits reads, validation refuses", set("/scenes/s/leds/0/phase_deg", 400),
       "主题校验失败: scene[s].leds[0].phase_deg 必须在 0~360，实际 400"},
      {"negative integer", set("/scenes/s/buzzer/segments/0/volume", -1),
       json + "invalid value: integer `-1`, expected u8"},
      {"integer with a fraction", set("/scenes/s/leds/0/brightness", 70.0),
       json + "invalid type: floating point `70.0`, expected u8"},
      {"boolean", set("/scenes/s/leds/0/brightness", true),
       json + "invalid type: boolean `true`, expected u8"},
      {"number for a text", set("/theme/name", 7),
       json + "invalid type: integer `7`, expected a string"},
      {"curve in lower case", set("/scenes/s/leds/0/curve", "square"),
       json + "unknown variant `square`, expected one of `CONSTANT`, `SQUARE`, `TRIANGLE`, "
              "`SAW_UP`, `SAW_DOWN`"},
      {"end level unknown", set("/scenes/s/leds/0/end_level", "MID"),
       json + "unknown variant `MID`, expected one of `OFF`, `LOW`, `HIGH`"},
      {"largest hold", set("/states/WORKING/hold_ms", UINT64_MAX), "ok"},
      {"scenes as a list", set("/scenes", Json::array()),
       json + "invalid type: sequence, expected a map"},
      {"scene as a list", set("/scenes/s", Json::array()),
       json + "invalid type: sequence, expected struct Scene"},
      {"root as a list", [](Json& doc) { doc = Json::array(); },
       json + "invalid type: sequence, expected struct ThemeFile"},
  });
}

TEST(ThemeReading, NamesTheFaultsLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::string head = "{\n  \"theme\": {\"name\": \"t\", \"version\": 1},\n";
  const Case cases[] = {
      {"unknown key in an LED",
       head + "  \"scenes\": {\"s\": {\"leds\": [\n    {\"curve\": \"CONSTANT\", \"color\": 1}]}}",
       "主题 JSON 解析失败: unknown field `color`, expected one of `curve`, `low`, `high`, "
       "`brightness`, `period_ms`, `phase_deg`, `duty_percent`, `repeat`, `end_level` at line 4 "
       "column 33"},
      {"repeated key", head + "  \"theme\": {}}",
       "主题 JSON 解析失败: duplicate field `theme` at line 3 column 9"},
      {"missing key reported at the closing brace", "{\"theme\": {\"name\": \"t\"}}",
       "主题 JSON 解析失败: missing field `version` at line 1 column 22"},
      {"value out of range", head + "  \"scenes\": {\"s\": {\"leds\": [{\"brightness\": 300}]}}",
       "主题 JSON 解析失败: invalid value: integer `300`, expected u8 at line 3 column 46"},
      {"second document", head + "  \"scenes\": {}, \"states\": {}\n}\n{}",
       "主题 JSON 解析失败: trailing characters at line 5 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "主题 JSON 解析失败: expected value at line 1 column 1"},
      {"truncated", head + "  \"scenes\": {",
       "主题 JSON 解析失败: EOF while parsing an object at line 3 column 13"},
      {"empty", "", "主题 JSON 解析失败: EOF while parsing a value at line 1 column 0"},
      {"invalid UTF-8 in a name", "{\"theme\": {\"name\": \"a\xFF\"",
       "主题 JSON 解析失败: invalid unicode code point at line 1 column 23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto theme = load(c.text);
    ASSERT_FALSE(theme);
    EXPECT_EQ(theme.error().kind, ThemeError::Kind::Json);
    EXPECT_EQ(theme.error().display(), c.expected);
  }
}

TEST(ThemeReading, LaterEntryOfARepeatedStateWins) {
  const auto theme = load(R"({"theme": {"name": "t", "version": 1},
    "scenes": {"a": {"leds": [null, null, null]}, "b": {"leds": [null, null, null]}},
    "states": {"WORKING": {"scene": "missing"}, "WORKING": {"scene": "b", "transition_ms": 7}}})");
  ASSERT_TRUE(theme) << theme.error().display();
  ASSERT_EQ(theme->states.size(), 1U);
  EXPECT_EQ(theme->states.at("WORKING"), (StateConfig{"b", 7, std::nullopt}));
}

TEST(ThemeReading, AbsentAndNullOptionalsReadTheSame) {
  Json with_nulls = base_document();
  auto& led = with_nulls["scenes"]["s"]["leds"][2];
  for (const char* key : {"low", "period_ms", "phase_deg", "duty_percent", "repeat", "end_level"}) {
    led[key] = nullptr;
  }
  with_nulls["states"]["WORKING"]["hold_ms"] = nullptr;
  Json without = base_document();
  without["states"]["WORKING"].erase("hold_ms");

  const auto a = load(with_nulls.dump());
  const auto b = load(without.dump());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->scenes.at("s").leds[2]->low.has_value());
}

TEST(ThemeValidation, ReportsEachRuleWithItsMessage) {
  const std::string v = "主题校验失败: ";
  const std::string led = v + "scene[s].leds[0].";
  const std::string led2 = v + "scene[s].leds[2].";
  const std::string buzzer = v + "scene[s].buzzer.";
  const auto triangle = set("/scenes/s/leds/0/curve", "TRIANGLE");
  const auto constant =
      both(erase("/scenes/s/leds/0/duty_percent"), set("/scenes/s/leds/0/curve", "CONSTANT"));
  run({
      {"name of 64 letters", set("/theme/name", std::string(64, 'a')), "ok"},
      {"name of 65 letters", set("/theme/name", std::string(65, 'a')),
       v + "theme.name 命名非法（允许字母数字_-，≤64）"},
      {"name with a space", set("/theme/name", "my theme"),
       v + "theme.name 命名非法（允许字母数字_-，≤64）"},
      {"name with a path", set("/theme/name", "../evil"),
       v + "theme.name 命名非法（允许字母数字_-，≤64）"},
      {"empty name", set("/theme/name", ""), v + "theme.name 命名非法（允许字母数字_-，≤64）"},
      {"version 2", set("/theme/version", 2), v + "theme.version 必须为 1，实际 2"},
      {"no scenes", set("/scenes", Json::object()), v + "scenes 不能为空"},
      {"scene name", [](Json& d) { d["scenes"]["bad name"] = d["scenes"]["s"]; },
       v + "scene 名命名非法（允许字母数字_-，≤64）: bad name"},
      {"two LEDs", erase("/scenes/s/leds/2"), v + "scene[s].leds 长度必须为 3，实际 2"},
      {"four LEDs", set("/scenes/s/leds/3", nullptr), v + "scene[s].leds 长度必须为 3，实际 4"},
      {"all LEDs off", set("/scenes/s/leds", Json::array({nullptr, nullptr, nullptr})), "ok"},
      {"brightness 100", set("/scenes/s/leds/0/brightness", 100), "ok"},
      {"brightness 101", set("/scenes/s/leds/0/brightness", 101),
       led + "brightness 必须在 0~100，实际 101"},
      {"high with five digits", set("/scenes/s/leds/0/high", "#ff800"),
       led + "high 颜色非法: #ff800"},
      {"high in lower case", set("/scenes/s/leds/0/high", "#ff80aa"), "ok"},
      {"high without #", set("/scenes/s/leds/0/high", "FF80AA"), "ok"},
      {"high split inside a character", set("/scenes/s/leds/0/high", "#aé000"),
       led + "high 颜色非法: #aé000"},
      {"low not a colour", set("/scenes/s/leds/0/low", "black"), led + "low 颜色非法: black"},
      {"CONSTANT with zeros",
       both(both(constant, erase("/scenes/s/leds/0/phase_deg")),
            both(set("/scenes/s/leds/0/period_ms", 0), set("/scenes/s/leds/0/repeat", 0))),
       "ok"},
      {"CONSTANT with a period", constant, led + "period_ms 在 CONSTANT 下必须省略或为 0"},
      {"CONSTANT with a repeat",
       both(constant,
            both(erase("/scenes/s/leds/0/period_ms"), erase("/scenes/s/leds/0/phase_deg"))),
       led + "repeat 在 CONSTANT 下必须省略或为 0"},
      {"CONSTANT with a phase",
       both(constant, both(erase("/scenes/s/leds/0/period_ms"), set("/scenes/s/leds/0/repeat", 0))),
       led + "phase_deg 在 CONSTANT 下必须省略或为 0"},
      {"CONSTANT with a duty",
       both(set("/scenes/s/leds/2/duty_percent", 5), set("/scenes/s/leds/2/repeat", 1)),
       led2 + "duty_percent 在 CONSTANT 下必须省略或为 0"},
      {"SQUARE without a period", erase("/scenes/s/leds/0/period_ms"),
       led + "period_ms 必填（非 CONSTANT 曲线）"},
      {"SQUARE with period 0", set("/scenes/s/leds/0/period_ms", 0),
       led + "period_ms 必须 > 0（非 CONSTANT 曲线）"},
      {"SQUARE without a duty", erase("/scenes/s/leds/0/duty_percent"),
       led + "duty_percent 在 SQUARE 下必填"},
      {"SQUARE duty 0", set("/scenes/s/leds/0/duty_percent", 0),
       led + "duty_percent 必须在 1~99，实际 0"},
      {"SQUARE duty 99", set("/scenes/s/leds/0/duty_percent", 99), "ok"},
      {"SQUARE duty 100", set("/scenes/s/leds/0/duty_percent", 100),
       led + "duty_percent 必须在 1~99，实际 100"},
      {"TRIANGLE duty 0", both(triangle, set("/scenes/s/leds/0/duty_percent", 0)), "ok"},
      {"TRIANGLE duty 50", triangle, led + "duty_percent 仅 SQUARE 有效"},
      {"SAW_DOWN without a period",
       both(set("/scenes/s/leds/0/curve", "SAW_DOWN"), erase("/scenes/s/leds/0/period_ms")),
       led + "period_ms 必填（非 CONSTANT 曲线）"},
      {"phase 360", set("/scenes/s/leds/0/phase_deg", 360), "ok"},
      {"phase 361", set("/scenes/s/leds/0/phase_deg", 361),
       led + "phase_deg 必须在 0~360，实际 361"},
      {"no segments", set("/scenes/s/buzzer/segments", Json::array()),
       buzzer + "segments 必须在 1~16 条，实际 0"},
      {"16 segments", set("/scenes/s/buzzer/segments", segments(16)), "ok"},
      {"17 segments", set("/scenes/s/buzzer/segments", segments(17)),
       buzzer + "segments 必须在 1~16 条，实际 17"},
      {"segment of length 0", set("/scenes/s/buzzer/segments/1/duration_ms", 0),
       buzzer + "segments[1].duration_ms 必须 > 0"},
      {"segment volume 101", set("/scenes/s/buzzer/segments/0/volume", 101),
       buzzer + "segments[0].volume 必须在 0~100，实际 101"},
      {"state name", set("/states/bad name", Json{{"scene", "s"}}),
       v + "state 名命名非法（允许字母数字_-，≤64）: bad name"},
      {"state name in lower case", set("/states/working", Json{{"scene", "s"}}), "ok"},
      {"state naming a missing scene", set("/states/WORKING/scene", "nope"),
       v + "states[WORKING].scene 引用不存在的 SCENE: nope"},
      {"transition 2500", set("/states/WORKING/transition_ms", 2500), "ok"},
      {"transition 2501", set("/states/WORKING/transition_ms", 2501),
       v + "states[WORKING].transition_ms 超过静态上限 2500"},
      {"no states", set("/states", Json::object()), "ok"},
  });
}

TEST(ThemeValidation, ReportsOnlyTheFirstFaultInRuleOrder) {
  const std::string v = "主题校验失败: ";
  run({
      {"name before version", both(set("/theme/name", "a b"), set("/theme/version", 2)),
       v + "theme.name 命名非法（允许字母数字_-，≤64）"},
      {"version before scenes",
       both(set("/theme/version", 0), set("/scenes/s/leds", Json::array())),
       v + "theme.version 必须为 1，实际 0"},
      {"scenes before states",
       both(set("/states/WORKING/scene", "nope"), set("/scenes/s/leds/0/brightness", 101)),
       v + "scene[s].leds[0].brightness 必须在 0~100，实际 101"},
      {"lower LED first",
       both(set("/scenes/s/leds/2/brightness", 101), set("/scenes/s/leds/0/phase_deg", 361)),
       v + "scene[s].leds[0].phase_deg 必须在 0~360，实际 361"},
      {"LEDs before the buzzer",
       both(set("/scenes/s/buzzer/segments", Json::array()),
            set("/scenes/s/leds/2/brightness", 101)),
       v + "scene[s].leds[2].brightness 必须在 0~100，实际 101"},
      {"brightness before colours",
       both(set("/scenes/s/leds/0/high", "x"), set("/scenes/s/leds/0/brightness", 101)),
       v + "scene[s].leds[0].brightness 必须在 0~100，实际 101"},
      {"reading before validation",
       both(set("/theme/version", 2), set("/states/WORKING/hold_ms", -1)),
       "主题 JSON 解析失败: invalid value: integer `-1`, expected u64"},
  });
}

TEST(ThemeNames, FollowTheNameRule) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"default", true},
      {"A-z_09", true},
      {std::string(64, 'x'), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a/b", false},
      {"..", false},
      {"a.b", false},
      {std::string("a\0b", 3), false},
      {"naïve", false},
      {"a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_name(c.name), c.valid);
  }
}

}  // namespace
}  // namespace halvex_core::theme
