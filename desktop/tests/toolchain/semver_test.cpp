/*
 * Pins down how version text is parsed, ordered and matched against a requirement, using tables of
 * literal inputs. The parse tests call the parser directly so that they can inspect its errors,
 * while the ordering and requirement tests build their operands through the v helper. Tests share
 * no state, and a scoped trace names the failing input in each table loop.
 */
#include "toolchain/semver.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvex_lib::toolchain::semver {
namespace {

// A parse failure is recorded without stopping the test, and a default Version is returned so the
// caller's comparison can still run.
Version v(std::string_view text) {
  auto parsed = parse(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": "
                                  << (parsed ? std::string() : parsed.error().display());
  return parsed.value_or(Version{});
}

TEST(SemverParse, AcceptsStrictVersionsAndKeepsTheirCanonicalText) {
  struct Case {
    const char* text;
    Version expected;
  };
  // 18446744073709551615 is 2^64 - 1, the largest number a component can hold; the refusal table
  // below tries one more. Leading zeros survive in build metadata, as in build.007.
  const Case cases[] = {
      {"0.0.0", {0, 0, 0, "", ""}},
      {"22.14.0", {22, 14, 0, "", ""}},
      {"0.1.7-beta.1", {0, 1, 7, "beta.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-rc.1+build.007", {1, 0, 0, "rc.1", "build.007"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    // The streamed operand is evaluated only when the assertion fails, so error() is not read from
    // a successful result.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
    EXPECT_EQ(parsed->to_string(), c.text);
  }
}

TEST(SemverParse, RefusesAnythingButOneStrictVersion) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message names the part being read when parsing stopped: "1.2" ends where the minor number
  // should be followed by a dot, so the minor number is blamed, not the absent patch.
  const Case cases[] = {
      {"", "empty text, expected a version"},
      {"v1.2.3", "unexpected 'v' in major version number"},
      {" 1.2.3", "unexpected ' ' in major version number"},
      {"1.2.3 ", "unexpected ' ' after the version"},
      {"1.2", "unexpected end of text in minor version number"},
      {"20.11", "unexpected end of text in minor version number"},
      {"1.2.3.4", "unexpected '.' after the version"},
      {"01.1.1", "invalid leading zero in major version number"},
      {"1.01.1", "invalid leading zero in minor version number"},
      {"1.1.01", "invalid leading zero in patch version number"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-", "empty identifier in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier in pre-release identifier"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3-$", "unexpected '$' in pre-release identifier"},
      {"18446744073709551616.0.0", "major version number does not fit in 64 bits"},
      {"1.2.3\xff", "unexpected byte 0xff after the version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.message);
  }
}

// Numeric identifiers compare as numbers (beta.2 < beta.11) and sort below alphanumeric ones
// (alpha.1 < alpha.beta). In build metadata, equal numbers are separated by their leading zeros,
// so +1 < +01 < +2.
TEST(SemverOrder, FollowsPrecedenceThenBuildMetadata) {
  // Each version is below the next one.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
      "1.0.0+01",    "1.0.0+2",       "1.0.0+a",
      "1.0.0+a.1",   "1.0.1",         "1.2.0",
      "2.0.0",       "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    EXPECT_NE(v(ascending[i]), v(ascending[i + 1]));
  }
}

TEST(SemverOrder, BuildMetadataDoesNotChangePrecedenceButBreaksEquality) {
  EXPECT_EQ(compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_NE(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+a"));
  EXPECT_EQ(v("1.0.0+a") <=> v("1.0.0+a"), std::strong_ordering::equal);
}

// Both comparators must hold. 0.1.7-beta.1 lies between the bounds by precedence, yet it is
// refused because neither comparator carries a pre-release.
TEST(SemverRequirement, AdapterRangeAcceptsOnlyReleasesFrom016Below020) {
  auto req = parse_requirement(">=0.1.6, <0.2.0");
  ASSERT_TRUE(req.has_value()) << req.error();
  struct Case {
    const char* version;
    bool matches;
  };
  const Case cases[] = {
      {"0.1.6", true},        {"0.1.99", true},      {"0.1.7+b", true},
      {"0.1.5", false},       {"0.2.0", false},      {"0.1.7-beta.1", false},
      {"0.2.0-alpha", false}, {"0.1.6-rc.1", false}, {"1.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(req->matches(v(c.version)), c.matches);
  }
}

// The beta.0 bound admits pre-releases of 0.1.7 alone: 0.1.8-beta.1 has another release number,
// and 0.1.7-alpha has the right one but sorts below beta.0.
TEST(SemverRequirement, PreReleaseMatchesOnlyAComparatorOfTheSameRelease) {
  auto req = parse_requirement(">=0.1.7-beta.0, <0.2.0");
  ASSERT_TRUE(req.has_value()) << req.error();
  EXPECT_TRUE(req->matches(v("0.1.7-beta.1")));
  EXPECT_TRUE(req->matches(v("0.1.7")));
  EXPECT_FALSE(req->matches(v("0.1.8-beta.1")));
  EXPECT_FALSE(req->matches(v("0.1.7-alpha")));
}

// Only >= and < with full three-part versions are accepted; a bare version, a trailing comma and
// empty text are refused too.
TEST(SemverRequirement, RefusesOtherOperatorsAndPartialVersions) {
  const char* cases[] = {"", "0.1.6", "<=0.2.0", ">0.1.6", "=0.1.6", ">=0.1", ">=0.1.6,", "^0.1.6"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_requirement(text).has_value());
  }
}

}  // namespace
}  // namespace halvex_lib::toolchain::semver
