// Writes the shared scene fixture: every mapped state of the built-in themes and of one edge-case
// theme, as the document states it (state entry and scene) next to the OutputScene the core
// compiles from it, plus colour texts and what Rgb::from_hex makes of them. The web UI's preview
// tests read the fixture, so the preview and the light are checked against one source.
//
//   scene-fixture --edge-theme FILE (--output FILE | --check FILE)
//
// --check compares with a committed fixture and fails when it is stale.

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "fixture_file.hpp"
#include "protocol/scene.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"
#include "theme/load.hpp"

using halvex_core::Result;

namespace {

using halvex_core::protocol::BuzzerTrack;
using halvex_core::protocol::LedTrack;
using halvex_core::protocol::OutputScene;
using halvex_core::protocol::Rgb;
using nlohmann::ordered_json;
namespace theme = halvex_core::theme;

constexpr std::string_view kUsage =
    "usage: scene-fixture --edge-theme FILE (--output FILE | --check FILE)\n";

// Texts no theme holds but whose reading the preview must share with the light.
constexpr std::string_view kProbeColours[] = {
    "#ff8000", "FF8000",  "##ff8000", "###FF8000", "#abc",     "#ff800",   "#ff80000",
    "#gg0000", "#ff 800", "+F+F+F",   "#+f+f+f",   "++F+F+F",  "-F+F+F",   "0x00ff",
    "",        "#",       "######",   " #ff8000",  "#ff8000 ", "ＦＦ8000", "é00000",
};

struct Options {
  std::string edge_theme;
  std::string output;
  std::string check;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--edge-theme") {
      options.edge_theme = argv[i + 1];
    } else if (flag == "--output") {
      options.output = argv[i + 1];
    } else if (flag == "--check") {
      options.check = argv[i + 1];
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.edge_theme.empty() ||
      options.output.empty() == options.check.empty()) {
    return std::nullopt;
  }
  return options;
}

using halvex_tools::read_file;

ordered_json rgb_json(const Rgb& rgb) {
  return ordered_json::array({rgb.r, rgb.g, rgb.b});
}

ordered_json led_json(const LedTrack& led) {
  return {{"curve", led.curve},
          {"low", rgb_json(led.low)},
          {"high", rgb_json(led.high)},
          {"brightness", led.brightness},
          {"period_ms", led.period_ms},
          {"phase", led.phase},
          {"duty_percent", led.duty_percent},
          {"repeat_count", led.repeat_count},
          {"end_level", led.end_level}};
}

ordered_json buzzer_json(const BuzzerTrack& buzzer) {
  ordered_json segments = ordered_json::array();
  for (const auto& s : buzzer.segments) {
    segments.push_back(
        {{"frequency_hz", s.frequency_hz}, {"duration_ms", s.duration_ms}, {"volume", s.volume}});
  }
  return {{"start_delay_ms", buzzer.start_delay_ms},
          {"repeat_count", buzzer.repeat_count},
          {"segments", std::move(segments)}};
}

ordered_json scene_json(const OutputScene& scene) {
  ordered_json leds = ordered_json::array();
  for (const auto& led : scene.leds) leds.push_back(led_json(led));
  return {{"apply_mode", scene.apply_mode},
          {"transition_ms", scene.transition_ms},
          {"leds", std::move(leds)},
          {"buzzer", buzzer_json(scene.buzzer)}};
}

void collect_colours(const ordered_json& document, std::vector<std::string>& colours) {
  const auto add = [&](const ordered_json& value) {
    if (!value.is_string()) return;
    auto text = value.get<std::string>();
    if (std::find(colours.begin(), colours.end(), text) == colours.end()) {
      colours.push_back(std::move(text));
    }
  };
  for (const auto& [name, scene] : document.at("scenes").items()) {
    for (const auto& led : scene.at("leds")) {
      if (!led.is_object()) continue;
      if (led.contains("low")) add(led.at("low"));
      add(led.at("high"));
    }
  }
}

// One theme's entry: each mapped state in name order with the document's own entry and scene
// (keys and order as written) and the compiled scene.
Result<ordered_json, std::string> theme_json(std::string_view text, bool builtin,
                                             std::vector<std::string>& colours) {
  const auto loaded = theme::load(text);
  if (!loaded) return std::unexpected(loaded.error().display());
  const auto document = ordered_json::parse(text);
  collect_colours(document, colours);

  ordered_json states = ordered_json::array();
  for (const auto& [state, entry] : loaded->states) {
    const auto compiled = theme::compile_state(*loaded, state);
    if (!compiled) return std::unexpected(compiled.error().display());
    states.push_back({{"state", state},
                      {"entry", document.at("states").at(state)},
                      {"scene", document.at("scenes").at(entry.scene)},
                      {"compiled", scene_json(*compiled)}});
  }
  return ordered_json{
      {"name", loaded->theme.name}, {"builtin", builtin}, {"states", std::move(states)}};
}

Result<std::string, std::string> build_fixture(const std::string& edge_theme_path) {
  std::vector<std::string> colours;
  ordered_json themes = ordered_json::array();
  for (const auto& builtin : theme::builtin_themes()) {
    auto entry = theme_json(builtin.text, true, colours);
    if (!entry) return std::unexpected(std::string(builtin.name) + ": " + entry.error());
    themes.push_back(std::move(*entry));
  }
  const auto edge_text = read_file(edge_theme_path);
  if (!edge_text) return std::unexpected(edge_text.error());
  auto edge = theme_json(*edge_text, false, colours);
  if (!edge) return std::unexpected(edge_theme_path + ": " + edge.error());
  themes.push_back(std::move(*edge));

  for (const auto probe : kProbeColours) {
    if (std::find(colours.begin(), colours.end(), probe) == colours.end()) {
      colours.emplace_back(probe);
    }
  }
  ordered_json colour_table = ordered_json::array();
  for (const auto& text : colours) {
    const auto rgb = Rgb::from_hex(text);
    colour_table.push_back({{"text", text}, {"rgb", rgb ? rgb_json(*rgb) : ordered_json()}});
  }

  const ordered_json fixture{
      {"about",
       "Generated by scripts/gen-scene-fixture from the core's theme compiler; do not edit."},
      {"themes", std::move(themes)},
      {"colours", std::move(colour_table)}};
  return fixture.dump(2, ' ', false) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const auto fixture = build_fixture(options->edge_theme);
  if (!fixture) {
    std::cerr << "scene-fixture: " << fixture.error() << "\n";
    return 1;
  }
  return halvex_tools::write_or_check("scene-fixture", "scripts/gen-scene-fixture", options->output,
                                      options->check, *fixture);
}
