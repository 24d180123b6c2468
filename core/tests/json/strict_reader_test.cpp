#include "json/strict_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace halvex_core::json {
namespace {

using namespace std::string_literals;

// Reads any JSON value and renders the outcome: the compact value, or the fault with its kind.
std::string read_any_value(std::string_view text) {
  const auto value = read_document(text, [](StrictReader& r) { return r.read_any(); });
  if (value) return value->dump();
  return fmt::format("{}: {}", value.error().kind == ErrorKind::Syntax ? "syntax" : "data",
                     value.error().message_with_path());
}

TEST(StrictReaderSyntax, NamesEachFaultWithLineAndColumn) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty text", "", "syntax: EOF while parsing a value at line 1 column 0"},
      {"only white space", " \n ", "syntax: EOF while parsing a value at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "syntax: expected value at line 1 column 1"},
      {"second value", "{} {}", "syntax: trailing characters at line 1 column 4"},
      {"NUL after the value", "{}\0"s, "syntax: trailing characters at line 1 column 3"},
      {"open object", "{\"a\":1", "syntax: EOF while parsing an object at line 1 column 6"},
      {"open list", "[1,", "syntax: EOF while parsing a value at line 1 column 3"},
      {"open string", "[\"ab", "syntax: 0: EOF while parsing a string at line 1 column 4"},
      {"value missing", "{\"a\":}", "syntax: a: expected value at line 1 column 6"},
      {"colon missing", "{\n  \"a\": 1,\n  \"b\" 2\n}", "syntax: expected `:` at line 3 column 7"},
      {"comma missing", "{\"a\":1 \"b\":2}", "syntax: expected `,` or `}` at line 1 column 8"},
      {"comma missing in list", "[1 2]", "syntax: expected `,` or `]` at line 1 column 4"},
      {"key not a string", "{1:2}", "syntax: key must be a string at line 1 column 2"},
      {"comma before brace", "{\"a\":1,}", "syntax: trailing comma at line 1 column 8"},
      {"comma before bracket", "[1,]", "syntax: trailing comma at line 1 column 4"},
      {"leading zero", "[01]", "syntax: 0: invalid number at line 1 column 3"},
      {"bare minus", "[-]", "syntax: 0: invalid number at line 1 column 3"},
      {"fraction without digits", "[1.]", "syntax: 0: invalid number at line 1 column 4"},
      {"number too large for a double", "[1e400]",
       "syntax: 0: number out of range at line 1 column 6"},
      {"misspelt literal", "[nul]", "syntax: 0: expected ident at line 1 column 5"},
      {"bad escape", "[\"\\x\"]", "syntax: 0: invalid escape at line 1 column 4"},
      {"lone trailing surrogate", "[\"\\udc00\"]",
       "syntax: 0: lone leading surrogate in hex escape at line 1 column 8"},
      {"raw control character", "[\"a\tb\"]",
       "syntax: 0: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
       "column 4"},
      {"invalid UTF-8 in a string", "[\"\xC3\x28\"]",
       "syntax: 0: invalid unicode code point at line 1 column 5"},
      {"invalid byte outside strings", "[\xFF]", "syntax: 0: expected value at line 1 column 2"},
      {"escaped key and text", "{\"sc\\u0065ne\":\"\\u00e9\\n\"}", R"({"scene":"é\n"})"},
      {"largest integer", "18446744073709551615", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_any_value(c.text), c.expected);
  }
}

TEST(StrictReaderSyntax, NestingStopsAt128Levels) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_EQ(read_any_value(nested(kMaxNestingDepth)).substr(0, 3), "[[[");
  const std::string too_deep = read_any_value(nested(kMaxNestingDepth + 1));
  EXPECT_TRUE(too_deep.starts_with("syntax: 0.0.0")) << too_deep;
  EXPECT_TRUE(too_deep.ends_with(": recursion limit exceeded at line 1 column 128")) << too_deep;

  // Far deeper input is refused the same way, without exhausting the stack.
  const std::string hostile(1'000'000, '[');
  EXPECT_TRUE(read_any_value(hostile).ends_with("recursion limit exceeded at line 1 column 128"));
}

// A record shaped like the ones the program reads: required and optional fields, an alias, a
// nested free-form object.
constexpr std::array<std::string_view, 1> kNameAliases{"display_name"};
constexpr std::array<FieldSchema, 4> kProbeFields{{
    {"name", Presence::Required, kNameAliases},
    {"count", Presence::Optional},
    {"limit", Presence::OptionalInObject},
    {"meta", Presence::Optional},
}};
constexpr RecordSchema kStrict{"Probe", kProbeFields};
constexpr RecordSchema kTolerant{"Probe", kProbeFields, UnknownKeys::Ignore};
constexpr RecordSchema kEitherForm{"Probe", kProbeFields, UnknownKeys::Refuse,
                                   RecordForm::ObjectOrArray};
constexpr RecordSchema kCountedForm{"Probe", kProbeFields, UnknownKeys::Refuse,
                                    RecordForm::ObjectOrArray, ExtraElements::InvalidLength};

std::string read_probe(const RecordSchema& schema, std::string_view text,
                       RepeatedKeys repeated_keys = RepeatedKeys::RefusedInRecords) {
  struct Probe {
    std::string name;
    std::optional<std::uint8_t> count;
    std::optional<std::uint64_t> limit;
    nlohmann::json meta;
  };
  const auto probe = read_document(
      text,
      [&](StrictReader& r) {
        Probe p;
        for (auto rec = r.record(schema); auto field = rec.next();) {
          switch (*field) {
            case 0:
              p.name = r.read_string();
              break;
            case 1:
              if (!r.take_null()) p.count = r.read_unsigned<std::uint8_t>();
              break;
            case 2:
              if (!r.take_null()) p.limit = r.read_unsigned<std::uint64_t>();
              break;
            case 3:
              if (!r.take_null()) p.meta = r.read_object();
              break;
          }
        }
        return p;
      },
      repeated_keys);
  if (!probe) {
    return fmt::format("{}: {}", probe.error().kind == ErrorKind::Syntax ? "syntax" : "data",
                       probe.error().message_with_path());
  }
  return fmt::format("name={} count={} limit={} meta={}", probe->name,
                     probe->count ? std::to_string(*probe->count) : "-",
                     probe->limit ? std::to_string(*probe->limit) : "-", probe->meta.dump());
}

TEST(StrictReaderRecords, ReadsFieldsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    const RecordSchema* schema;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"required only", &kStrict, R"({"name":"a"})", "name=a count=- limit=- meta=null"},
      {"null reads as absent", &kStrict, R"({"count":null,"name":"a","meta":null})",
       "name=a count=- limit=- meta=null"},
      {"alias spelling", &kStrict, R"({"display_name":"a","count":255})",
       "name=a count=255 limit=- meta=null"},
      {"missing required", &kStrict, R"({"count":1})",
       "data: missing field `name` at line 1 column 10"},
      {"required given null", &kStrict, R"({"name":null})",
       "data: name: invalid type: null, expected a string at line 1 column 12"},
      {"repeated key", &kStrict, R"({"name":"a","count":1,"count":2})",
       "data: duplicate field `count` at line 1 column 29"},
      {"repeated through alias", &kStrict, R"({"name":"a","display_name":"b"})",
       "data: duplicate field `name` at line 1 column 26"},
      {"unknown key", &kStrict, R"({"name":"a","extra":1})",
       "data: unknown field `extra`, expected one of `name`, `count`, `limit`, `meta` at line 1 "
       "column 19"},
      {"unknown key ignored, nested value and all", &kTolerant,
       R"({"extra":{"deep":[1,{"x":null}]},"name":"a"})", "name=a count=- limit=- meta=null"},
      {"ignored value must still be well formed", &kTolerant, R"({"extra":[1 2],"name":"a"})",
       "syntax: extra: expected `,` or `]` at line 1 column 13"},
      {"integer above the width", &kStrict, R"({"name":"a","count":256})",
       "data: count: invalid value: integer `256`, expected u8 at line 1 column 23"},
      {"negative integer", &kStrict, R"({"name":"a","limit":-1})",
       "data: limit: invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {"fraction", &kStrict, R"({"name":"a","count":1.5})",
       "data: count: invalid type: floating point `1.5`, expected u8 at line 1 column 23"},
      {"integer written with a fraction", &kStrict, R"({"name":"a","count":70.0})",
       "data: count: invalid type: floating point `70.0`, expected u8 at line 1 column 24"},
      {"exponent", &kStrict, R"({"name":"a","count":7e1})",
       "data: count: invalid type: floating point `70.0`, expected u8 at line 1 column 23"},
      {"largest u64", &kStrict, R"({"name":"a","limit":18446744073709551615})",
       "name=a count=- limit=18446744073709551615 meta=null"},
      {"one past u64", &kStrict, R"({"name":"a","limit":18446744073709551616})",
       "data: limit: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
       "column 40"},
      {"boolean for an integer", &kStrict, R"({"name":"a","count":true})",
       "data: count: invalid type: boolean `true`, expected u8 at line 1 column 24"},
      {"string for an integer", &kStrict, R"({"name":"a","count":"1"})",
       "data: count: invalid type: string \"1\", expected u8 at line 1 column 23"},
      {"object where a map is expected", &kStrict, R"({"name":"a","meta":{"k":[true]}})",
       R"(name=a count=- limit=- meta={"k":[true]})"},
      {"array where a map is expected", &kStrict, R"({"name":"a","meta":[]})",
       "data: meta: invalid type: sequence, expected a map at line 1 column 19"},
      {"array where a record is expected", &kStrict, R"(["a"])",
       "data: invalid type: sequence, expected struct Probe at line 1 column 0"},
      {"array form", &kEitherForm, R"(["a",1,2])", "name=a count=1 limit=2 meta=null"},
      {"array form, optional tail left off", &kEitherForm, R"(["a",null,3])",
       "name=a count=- limit=3 meta=null"},
      {"array form too short", &kEitherForm, R"(["a"])",
       "data: invalid length 1, expected struct Probe with 4 elements at line 1 column 4"},
      {"array form too long", &kEitherForm, R"(["a",1,2,{},5])",
       "syntax: trailing characters at line 1 column 13"},
      {"array form too long, counted", &kCountedForm, R"(["a",1,2,{},5,[6]])",
       "data: invalid length 6, expected fewer elements in array at line 1 column 17"},
      {"array form too long, counted, exactly one extra", &kCountedForm, R"(["a",1,2,null,5])",
       "data: invalid length 5, expected fewer elements in array at line 1 column 15"},
      {"array form too long, malformed extra element", &kCountedForm, R"(["a",1,2,{},[1 2]])",
       "syntax: 4: expected `,` or `]` at line 1 column 16"},
      {"array form too short, counted", &kCountedForm, R"(["a",1])",
       "data: invalid length 2, expected struct Probe with 4 elements at line 1 column 6"},
      {"array form, bad element", &kEitherForm, R"(["a","b"])",
       "data: 1: invalid type: string \"b\", expected u8 at line 1 column 8"},
      {"text for a record", &kStrict, R"("a")",
       "data: invalid type: string \"a\", expected struct Probe at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_probe(*c.schema, c.text), c.expected);
  }
}

TEST(StrictReaderRecords, ReportsTheFirstFaultInTextOrder) {
  // An earlier data fault wins over a later syntax fault, and the other way round.
  EXPECT_EQ(read_probe(kStrict, R"({"extra":1, )"),
            "data: unknown field `extra`, expected one of `name`, `count`, `limit`, `meta` at line "
            "1 column 8");
  EXPECT_EQ(read_probe(kStrict, R"({"name":"a" "count":300})"),
            "syntax: expected `,` or `}` at line 1 column 13");
  // Fault messages for the key itself carry no path, those inside its value do.
  const auto error = read_document(R"({"name":"a","count":-5})", [](StrictReader& r) {
    for (auto rec = r.record(kStrict); auto field = rec.next();) {
      if (*field == 1) (void)r.read_unsigned<std::uint8_t>();
    }
    return 0;
  });
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().path, "count");
  EXPECT_EQ(error.error().message(),
            "invalid value: integer `-5`, expected u8 at line 1 column 22");
}

TEST(StrictReaderRecords, RefusesARepeatedKeyAnywhereOnlyWhenAskedTo) {
  // Where repeats are refused only in records, an ignored key or a free-form value may repeat a
  // key (the later value wins); refused everywhere, the repeat is a fault wherever it lies, with
  // the path of the object that holds it.
  struct Case {
    const char* name;
    const RecordSchema* schema;
    std::string text;
    std::string in_records;
    std::string everywhere;
  };
  const Case cases[] = {
      {"distinct keys at every depth", &kTolerant,
       R"({"x":{"k":1,"j":{"k":2}},"name":"a","meta":{"k":[{"k":1}]}})",
       R"(name=a count=- limit=- meta={"k":[{"k":1}]})",
       R"(name=a count=- limit=- meta={"k":[{"k":1}]})"},
      {"record key twice", &kTolerant, R"({"name":"a","name":"b"})",
       "data: duplicate field `name` at line 1 column 18",
       "data: duplicate field `name` at line 1 column 18"},
      {"ignored key twice", &kTolerant, R"({"name":"a","x":1,"x":2})",
       "name=a count=- limit=- meta=null", "data: duplicate field `x` at line 1 column 21"},
      {"key twice inside an ignored value", &kTolerant, R"({"x":[{"k":1,"k":2}],"name":"a"})",
       "name=a count=- limit=- meta=null", "data: x.0: duplicate field `k` at line 1 column 16"},
      {"key twice deep inside an ignored value", &kTolerant,
       R"({"name":"a","x":{"y":{"k":1,"k":[]}}})", "name=a count=- limit=- meta=null",
       "data: x.y: duplicate field `k` at line 1 column 31"},
      {"key twice in a value read whole", &kStrict, R"({"name":"a","meta":{"k":1,"k":2}})",
       R"(name=a count=- limit=- meta={"k":2})",
       "data: meta: duplicate field `k` at line 1 column 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_probe(*c.schema, c.text), c.in_records);
    EXPECT_EQ(read_probe(*c.schema, c.text, RepeatedKeys::RefusedEverywhere), c.everywhere);
  }
}

constexpr std::array<std::string_view, 2> kModes{"auto", "manual"};
constexpr EnumSchema kMode{"Mode", kModes};
constexpr EnumSchema kModeOrMap{"Mode", kModes, true};

TEST(StrictReaderEnums, AcceptsExactSpellingsOnly) {
  struct Case {
    const char* name;
    const EnumSchema* schema;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"spelling", &kMode, R"("manual")", "1"},
      {"other letter case", &kMode, R"("Manual")",
       "unknown variant `Manual`, expected `auto` or `manual` at line 1 column 8"},
      {"number", &kMode, "1", "invalid type: integer `1`, expected enum Mode at line 1 column 1"},
      {"map form refused", &kMode, R"({"auto":null})",
       "invalid type: map, expected enum Mode at line 1 column 0"},
      {"map form", &kModeOrMap, R"({"manual":null})", "1"},
      {"map form, value not null", &kModeOrMap, R"({"auto":1})",
       "invalid type: integer `1`, expected unit at line 1 column 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto index =
        read_document(c.text, [&](StrictReader& r) { return r.read_enum(*c.schema); });
    EXPECT_EQ(index ? std::to_string(*index) : index.error().message(), c.expected);
  }
}

TEST(StrictReaderMaps, PassesEveryEntryInOrderSoTheLaterOneCanWinUnlessRepeatsAreRefused) {
  const auto entries = read_document(R"({"b":1,"a":2,"b":3})", [](StrictReader& r) {
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (auto map = r.map(); auto key = map.next_key();) {
      seen.emplace_back(*key, r.read_unsigned<std::uint64_t>());
    }
    return seen;
  });
  ASSERT_TRUE(entries);
  const std::vector<std::pair<std::string, std::uint64_t>> expected{{"b", 1}, {"a", 2}, {"b", 3}};
  EXPECT_EQ(*entries, expected);

  const auto refused = read_document(R"({"b":1,"a":2,"b":3})",
                                     [](StrictReader& r) {
                                       std::size_t count = 0;
                                       for (auto map = r.map(); auto key = map.next_key();)
                                         count += r.read_unsigned<std::uint8_t>();
                                       return count;
                                     },
                                     RepeatedKeys::RefusedEverywhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "duplicate field `b` at line 1 column 16");
}

TEST(StrictReaderSequences, SkipsElementsTheCallerLeavesUnread) {
  const auto count = read_document(R"([{"a":[1,2]},"x",null])", [](StrictReader& r) {
    std::size_t n = 0;
    for (auto seq = r.sequence(); seq.next();) n = seq.index() + 1;
    return n;
  });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 3U);
}

}  // namespace
}  // namespace halvex_core::json
