#include "theme/builtin.hpp"

#include <array>

#include "theme/load.hpp"

namespace halvex_core::theme {

namespace {

constexpr std::array<BuiltinTheme, 6> kBuiltinThemes{{
    {"default", R"json({
  "theme": {
    "name": "default",
    "version": 1
  },
  "scenes": {
    "breath-blue": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#003366",
          "high": "#4A9EFF",
          "brightness": 70,
          "period_ms": 1200,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#003366",
          "high": "#4A9EFF",
          "brightness": 70,
          "period_ms": 1200,
          "phase_deg": 120
        },
        {
          "curve": "TRIANGLE",
          "low": "#003366",
          "high": "#4A9EFF",
          "brightness": 70,
          "period_ms": 1200,
          "phase_deg": 240
        }
      ],
      "buzzer": null
    },
    "breath-amber": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#3D2B00",
          "high": "#FFB400",
          "brightness": 60,
          "period_ms": 1800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#3D2B00",
          "high": "#FFB400",
          "brightness": 60,
          "period_ms": 1800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#3D2B00",
          "high": "#FFB400",
          "brightness": 60,
          "period_ms": 1800,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "glow-green": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#00E676",
          "brightness": 80
        },
        {
          "curve": "CONSTANT",
          "high": "#00E676",
          "brightness": 80
        },
        {
          "curve": "CONSTANT",
          "high": "#00E676",
          "brightness": 80
        }
      ],
      "buzzer": null
    },
    "alert-red": {
      "leds": [
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 90,
          "period_ms": 400,
          "duty_percent": 50,
          "repeat": 8,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 90,
          "period_ms": 400,
          "duty_percent": 50,
          "repeat": 8,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 90,
          "period_ms": 400,
          "duty_percent": 50,
          "repeat": 8,
          "end_level": "HIGH"
        }
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 2000,
            "duration_ms": 150,
            "volume": 60
          }
        ]
      }
    }
  },
  "states": {
    "WORKING": {
      "scene": "breath-blue",
      "transition_ms": 300
    },
    "WAITING": {
      "scene": "breath-amber",
      "transition_ms": 300
    },
    "SUCCESS": {
      "scene": "glow-green",
      "transition_ms": 500,
      "hold_ms": 0
    },
    "ERROR": {
      "scene": "alert-red",
      "transition_ms": 0,
      "hold_ms": 0
    }
  }
})json"},
    {"minimal", R"json({
  "theme": {
    "name": "minimal",
    "version": 1
  },
  "scenes": {
    "steady-white": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 30
        },
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 30
        },
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 30
        }
      ],
      "buzzer": null
    },
    "breathe-white": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#1A1A1A",
          "high": "#FFFFFF",
          "brightness": 25,
          "period_ms": 3000,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A1A1A",
          "high": "#FFFFFF",
          "brightness": 25,
          "period_ms": 3000,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A1A1A",
          "high": "#FFFFFF",
          "brightness": 25,
          "period_ms": 3000,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "bright-white": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 55
        },
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 55
        },
        {
          "curve": "CONSTANT",
          "high": "#FFFFFF",
          "brightness": 55
        }
      ],
      "buzzer": null
    },
    "flash-white": {
      "leds": [
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FFFFFF",
          "brightness": 90,
          "period_ms": 600,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FFFFFF",
          "brightness": 90,
          "period_ms": 600,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FFFFFF",
          "brightness": 90,
          "period_ms": 600,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        }
      ],
      "buzzer": null
    }
  },
  "states": {
    "WORKING": {
      "scene": "steady-white",
      "transition_ms": 500
    },
    "WAITING": {
      "scene": "breathe-white",
      "transition_ms": 500
    },
    "SUCCESS": {
      "scene": "bright-white",
      "transition_ms": 500,
      "hold_ms": 5000
    },
    "ERROR": {
      "scene": "flash-white",
      "transition_ms": 0,
      "hold_ms": 0
    }
  }
})json"},
    {"neon", R"json({
  "theme": {
    "name": "neon",
    "version": 1
  },
  "scenes": {
    "sweep-cyan": {
      "leds": [
        {
          "curve": "SAW_UP",
          "low": "#003333",
          "high": "#00FFFF",
          "brightness": 70,
          "period_ms": 900,
          "phase_deg": 0
        },
        {
          "curve": "SAW_UP",
          "low": "#003333",
          "high": "#00FFFF",
          "brightness": 70,
          "period_ms": 900,
          "phase_deg": 120
        },
        {
          "curve": "SAW_UP",
          "low": "#003333",
          "high": "#00FFFF",
          "brightness": 70,
          "period_ms": 900,
          "phase_deg": 240
        }
      ],
      "buzzer": null
    },
    "pulse-magenta": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#330033",
          "high": "#FF00FF",
          "brightness": 60,
          "period_ms": 800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#330033",
          "high": "#FF00FF",
          "brightness": 60,
          "period_ms": 800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#330033",
          "high": "#FF00FF",
          "brightness": 60,
          "period_ms": 800,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "glow-lime": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#39FF14",
          "brightness": 80
        },
        {
          "curve": "CONSTANT",
          "high": "#39FF14",
          "brightness": 80
        },
        {
          "curve": "CONSTANT",
          "high": "#39FF14",
          "brightness": 80
        }
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 880,
            "duration_ms": 120,
            "volume": 50
          }
        ]
      }
    },
    "alarm-red": {
      "leds": [
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF0000",
          "brightness": 100,
          "period_ms": 250,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF0000",
          "brightness": 100,
          "period_ms": 250,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF0000",
          "brightness": 100,
          "period_ms": 250,
          "duty_percent": 50,
          "repeat": 12,
          "end_level": "HIGH"
        }
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 2000,
            "duration_ms": 200,
            "volume": 70
          },
          {
            "frequency_hz": 0,
            "duration_ms": 150,
            "volume": 0
          },
          {
            "frequency_hz": 2000,
            "duration_ms": 200,
            "volume": 70
          },
          {
            "frequency_hz": 0,
            "duration_ms": 150,
            "volume": 0
          },
          {
            "frequency_hz": 2000,
            "duration_ms": 200,
            "volume": 70
          }
        ]
      }
    }
  },
  "states": {
    "WORKING": {
      "scene": "sweep-cyan",
      "transition_ms": 200
    },
    "WAITING": {
      "scene": "pulse-magenta",
      "transition_ms": 200
    },
    "SUCCESS": {
      "scene": "glow-lime",
      "transition_ms": 300,
      "hold_ms": 5000
    },
    "ERROR": {
      "scene": "alarm-red",
      "transition_ms": 0,
      "hold_ms": 0
    }
  }
})json"},
    {"nature", R"json({
  "theme": {
    "name": "nature",
    "version": 1
  },
  "scenes": {
    "breathe-forest": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#1A2E1A",
          "high": "#6B8E6B",
          "brightness": 55,
          "period_ms": 2400,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A2E1A",
          "high": "#6B8E6B",
          "brightness": 55,
          "period_ms": 2400,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A2E1A",
          "high": "#6B8E6B",
          "brightness": 55,
          "period_ms": 2400,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "breathe-umber": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#2E241A",
          "high": "#B08968",
          "brightness": 45,
          "period_ms": 3000,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#2E241A",
          "high": "#B08968",
          "brightness": 45,
          "period_ms": 3000,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#2E241A",
          "high": "#B08968",
          "brightness": 45,
          "period_ms": 3000,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "glow-leaf": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#7BA05B",
          "brightness": 60
        },
        {
          "curve": "CONSTANT",
          "high": "#7BA05B",
          "brightness": 60
        },
        {
          "curve": "CONSTANT",
          "high": "#7BA05B",
          "brightness": 60
        }
      ],
      "buzzer": null
    },
    "blink-clay": {
      "leds": [
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#B0413E",
          "brightness": 70,
          "period_ms": 800,
          "duty_percent": 50,
          "repeat": 6,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#B0413E",
          "brightness": 70,
          "period_ms": 800,
          "duty_percent": 50,
          "repeat": 6,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#B0413E",
          "brightness": 70,
          "period_ms": 800,
          "duty_percent": 50,
          "repeat": 6,
          "end_level": "HIGH"
        }
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 1500,
            "duration_ms": 120,
            "volume": 30
          }
        ]
      }
    }
  },
  "states": {
    "WORKING": {
      "scene": "breathe-forest",
      "transition_ms": 800
    },
    "WAITING": {
      "scene": "breathe-umber",
      "transition_ms": 800
    },
    "SUCCESS": {
      "scene": "glow-leaf",
      "transition_ms": 1000,
      "hold_ms": 5000
    },
    "ERROR": {
      "scene": "blink-clay",
      "transition_ms": 300,
      "hold_ms": 0
    }
  }
})json"},
    {"aurora", R"json({
  "theme": {
    "name": "aurora",
    "version": 1
  },
  "scenes": {
    "flow-tri-color": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#003333",
          "high": "#00E5FF",
          "brightness": 60,
          "period_ms": 2000,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#2A1A3E",
          "high": "#B388FF",
          "brightness": 60,
          "period_ms": 2000,
          "phase_deg": 120
        },
        {
          "curve": "TRIANGLE",
          "low": "#331A24",
          "high": "#FF80AB",
          "brightness": 60,
          "period_ms": 2000,
          "phase_deg": 240
        }
      ],
      "buzzer": null
    },
    "breathe-mist": {
      "leds": [
        {
          "curve": "TRIANGLE",
          "low": "#1A1A2E",
          "high": "#C5CAE9",
          "brightness": 40,
          "period_ms": 1800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A1A2E",
          "high": "#C5CAE9",
          "brightness": 40,
          "period_ms": 1800,
          "phase_deg": 0
        },
        {
          "curve": "TRIANGLE",
          "low": "#1A1A2E",
          "high": "#C5CAE9",
          "brightness": 40,
          "period_ms": 1800,
          "phase_deg": 0
        }
      ],
      "buzzer": null
    },
    "steady-tri-color": {
      "leds": [
        {
          "curve": "CONSTANT",
          "high": "#00E5FF",
          "brightness": 50
        },
        {
          "curve": "CONSTANT",
          "high": "#B388FF",
          "brightness": 50
        },
        {
          "curve": "CONSTANT",
          "high": "#FF80AB",
          "brightness": 50
        }
      ],
      "buzzer": null
    },
    "alarm-red": {
      "leds": [
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 80,
          "period_ms": 500,
          "duty_percent": 50,
          "repeat": 10,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 80,
          "period_ms": 500,
          "duty_percent": 50,
          "repeat": 10,
          "end_level": "HIGH"
        },
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#FF3B30",
          "brightness": 80,
          "period_ms": 500,
          "duty_percent": 50,
          "repeat": 10,
          "end_level": "HIGH"
        }
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 2000,
            "duration_ms": 150,
            "volume": 50
          }
        ]
      }
    }
  },
  "states": {
    "WORKING": {
      "scene": "flow-tri-color",
      "transition_ms": 600
    },
    "WAITING": {
      "scene": "breathe-mist",
      "transition_ms": 400
    },
    "SUCCESS": {
      "scene": "steady-tri-color",
      "transition_ms": 600,
      "hold_ms": 5000
    },
    "ERROR": {
      "scene": "alarm-red",
      "transition_ms": 0,
      "hold_ms": 0
    }
  }
})json"},
    {"focus", R"json({
  "theme": {
    "name": "focus",
    "version": 1
  },
  "scenes": {
    "center-breathe-cyan": {
      "leds": [
        null,
        {
          "curve": "TRIANGLE",
          "low": "#0A1A1A",
          "high": "#4DD0E1",
          "brightness": 40,
          "period_ms": 2000,
          "phase_deg": 0
        },
        null
      ],
      "buzzer": null
    },
    "center-breathe-amber": {
      "leds": [
        null,
        {
          "curve": "TRIANGLE",
          "low": "#1A1400",
          "high": "#FFD54F",
          "brightness": 30,
          "period_ms": 2600,
          "phase_deg": 0
        },
        null
      ],
      "buzzer": null
    },
    "center-glow-green": {
      "leds": [
        null,
        {
          "curve": "CONSTANT",
          "high": "#81C784",
          "brightness": 40
        },
        null
      ],
      "buzzer": null
    },
    "center-blink-red": {
      "leds": [
        null,
        {
          "curve": "SQUARE",
          "low": "#000000",
          "high": "#E57373",
          "brightness": 60,
          "period_ms": 700,
          "duty_percent": 50,
          "repeat": 8,
          "end_level": "HIGH"
        },
        null
      ],
      "buzzer": {
        "start_delay_ms": 0,
        "repeat": 1,
        "segments": [
          {
            "frequency_hz": 2000,
            "duration_ms": 120,
            "volume": 30
          }
        ]
      }
    }
  },
  "states": {
    "WORKING": {
      "scene": "center-breathe-cyan",
      "transition_ms": 600
    },
    "WAITING": {
      "scene": "center-breathe-amber",
      "transition_ms": 600
    },
    "SUCCESS": {
      "scene": "center-glow-green",
      "transition_ms": 600,
      "hold_ms": 5000
    },
    "ERROR": {
      "scene": "center-blink-red",
      "transition_ms": 0,
      "hold_ms": 0
    }
  }
})json"},
}};

}  // namespace

std::span<const BuiltinTheme> builtin_themes() { return kBuiltinThemes; }

std::vector<std::string> builtin_theme_names() {
  std::vector<std::string> names;
  names.reserve(kBuiltinThemes.size());
  for (const auto& builtin : kBuiltinThemes) names.emplace_back(builtin.name);
  return names;
}

std::optional<std::string_view> builtin_theme_text(std::string_view name) {
  for (const auto& builtin : kBuiltinThemes) {
    if (builtin.name == name) return builtin.text;
  }
  return std::nullopt;
}

std::optional<ThemeFile> load_builtin(std::string_view name) {
  const auto text = builtin_theme_text(name);
  if (!text) return std::nullopt;
  auto theme = load(*text);
  if (!theme) return std::nullopt;
  return std::move(*theme);
}

}  // namespace halvex_core::theme
