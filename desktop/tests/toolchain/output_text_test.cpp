#include "toolchain/validate/output_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvex_lib::toolchain {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(StderrSummary, TrimsCutsAtFiveHundredScalarsAndMasksHome) {
  struct Case {
    const char* name;
    std::string stderr_bytes;
    std::string expected;
  };
  const std::string home = "/home/dev";
  const Case cases[] = {
      {"exactly 500 scalars stay whole", "\n " + repeat("错", 500) + " \n", repeat("错", 500)},
      {"501 scalars lose the last and gain an ellipsis", repeat("a", 501),
       repeat("a", 500) + "\u2026"},
      {"only blanks and line breaks", " \n\t\r\n\u3000", ""},
      {"home shown as <HOME>", "Error: cannot find module '/home/dev/x.js'\n",
       "Error: cannot find module '<HOME>/x.js'"},
      {"invalid bytes decoded lossily", "bad \xff\n", "bad \xEF\xBF\xBD"},
      // The cut comes before the masking: a home straddling the cut stays partly visible.
      {"cut before masking", repeat("x", 495) + home, repeat("x", 495) + "/home\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured captured;
    captured.stderr_bytes = c.stderr_bytes;
    EXPECT_EQ(stderr_summary(captured, std::filesystem::path(home)), c.expected);
  }
}

TEST(ParseVersionOutput, StripsEveryLeadingLowerCaseV) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"v20.11.1\n", "20.11.1"},
      {"vv10.2.4", "10.2.4"},
      {"  v 22.0.0-rc.1 \r\n", "22.0.0-rc.1"},
      {"10.9.2", "10.9.2"},
      {"20.11", std::nullopt},
      {"node v20", std::nullopt},
      {"V20.1.0", std::nullopt},
      {"v20.1.0\nv21.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto version = parse_version_output(c.text);
    ASSERT_EQ(version.has_value(), c.version.has_value());
    if (version) {
      EXPECT_EQ(version->to_string(), *c.version);
    }
  }
}

}  // namespace
}  // namespace halvex_lib::toolchain
