#include "hook_server/request_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace halvex_core::hook_server {
namespace {

constexpr std::string_view kParseFault = "Failed to parse the request body as JSON: ";
constexpr std::string_view kDataFault =
    "Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kExpectedKeys =
    "expected one of `source`, `event`, `state`, `session`, `ts`, `meta`";

// A complete request whose `meta` nests objects so that the whole body is `levels` deep (the
// request object itself is level 1).
std::string body_nested(int levels) {
  std::string meta = "{}";
  for (int level = 3; level <= levels; ++level) meta = R"({"a":)" + meta + "}";
  return R"({"source":"codex","event":"state_change","state":"WORKING","meta":)" + meta + "}";
}

std::string data_fault(std::string_view message) {
  return std::string(kDataFault) + std::string(message);
}
std::string parse_fault(std::string_view message) {
  return std::string(kParseFault) + std::string(message);
}

TEST(HookRequestReader, ReadsTheRequestInObjectAndArrayForm) {
  struct Case {
    const char* name;
    std::string body;
    HookRequest expected;
  };
  const HookRequest minimal{"codex",      "state_change", "WORKING",
                            std::nullopt, std::nullopt,   std::nullopt};
  HookRequest full = minimal;
  full.session = "task-001";
  full.ts = 1724040000000ULL;
  full.meta = nlohmann::json{{"tool", "Bash"}, {"nested", {1, 2, nullptr}}};
  HookRequest max_ts = minimal;
  max_ts.ts = 18446744073709551615ULL;
  HookRequest session_only = minimal;
  session_only.session = "s";

  const Case cases[] = {
      {"only the required keys", R"({"source":"codex","event":"state_change","state":"WORKING"})",
       minimal},
      {"nulls read like absent keys",
       R"({"source":"codex","event":"state_change","state":"WORKING","session":null,"ts":null,"meta":null})",
       minimal},
      {"every key, in another order, with white space",
       " \n{ \"meta\": {\"tool\":\"Bash\",\"nested\":[1,2,null]}, \"ts\": 1724040000000, "
       "\"session\": \"task-001\",\n"
       "  \"state\": \"WORKING\", \"event\": \"state_change\", \"source\": \"codex\" }\r\n",
       full},
      {"the largest ts",
       R"({"source":"codex","event":"state_change","state":"WORKING","ts":18446744073709551615})",
       max_ts},
      {"three-element array", R"(["codex","state_change","WORKING"])", minimal},
      {"six-element array",
       R"(["codex","state_change","WORKING","task-001",1724040000000,{"tool":"Bash","nested":[1,2,null]}])",
       full},
      {"array with trailing nulls", R"(["codex","state_change","WORKING","s",null])", session_only},
      {"127 levels deep", body_nested(127),
       [] {
         HookRequest deep{"codex",      "state_change", "WORKING",
                          std::nullopt, std::nullopt,   std::nullopt};
         deep.meta = nlohmann::json::parse(body_nested(127))["meta"];
         return deep;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = read_hook_request(c.body);
    ASSERT_TRUE(request.has_value()) << request.error().text;
    EXPECT_EQ(*request, c.expected);
  }
}

TEST(HookRequestReader, RefusesBodiesThatDoNotReadAsAHookRequest) {
  struct Case {
    const char* name;
    std::string body;
    http::status status;
    std::string text;
    bool whole = true;  // false: the text starts so (positions and paths left to the reader)
  };
  const Case cases[] = {
      // Well-formed JSON of the wrong shape: 422, faults of a key's value prefixed by that key.
      {"unknown key beside the six",
       R"({"source":"codex","event":"state_change","state":"WORKING","extra":1})",
       http::status::unprocessable_entity,
       data_fault(fmt::format("unknown field `extra`, {} at line 1 column 66", kExpectedKeys))},
      {"keys are case-sensitive", R"({"Source":"codex"})", http::status::unprocessable_entity,
       data_fault(fmt::format("unknown field `Source`, {} at line 1 column 9", kExpectedKeys))},
      {"state given twice",
       R"({"source":"codex","event":"state_change","state":"WORKING","state":"X"})",
       http::status::unprocessable_entity,
       data_fault("duplicate field `state` at line 1 column 66")},
      {"session null, then text",
       R"({"source":"codex","event":"state_change","state":"WORKING","session":null,"session":"x"})",
       http::status::unprocessable_entity,
       data_fault("duplicate field `session` at line 1 column 83")},
      {"missing state", R"({"source":"codex","event":"state_change"})",
       http::status::unprocessable_entity, data_fault("missing field `state` at line 1 column 40")},
      {"missing fields are named in order source, event, state", R"({"state":"W","event":"E"})",
       http::status::unprocessable_entity, data_fault("missing field `source` at line 1 column "),
       false},
      {"source as a number", R"({"source":5,"event":"state_change","state":"W"})",
       http::status::unprocessable_entity,
       data_fault("source: invalid type: integer `5`, expected a string at line 1 column 11")},
      {"state as null", R"({"source":"codex","event":"state_change","state":null})",
       http::status::unprocessable_entity,
       data_fault("state: invalid type: null, expected a string at line 1 column 53")},
      {"negative ts", R"({"source":"codex","event":"state_change","state":"WORKING","ts":-1})",
       http::status::unprocessable_entity,
       data_fault("ts: invalid value: integer `-1`, expected u64 at line 1 column 66")},
      {"fractional ts", R"({"source":"codex","event":"state_change","state":"WORKING","ts":1.5})",
       http::status::unprocessable_entity,
       data_fault("ts: invalid type: floating point `1.5`, expected u64 at line 1 column 67")},
      {"ts as text", R"({"source":"codex","event":"state_change","state":"WORKING","ts":"1"})",
       http::status::unprocessable_entity,
       data_fault(R"(ts: invalid type: string "1", expected u64 at line 1 column 67)")},
      {"ts past 64 bits",
       R"({"source":"codex","event":"state_change","state":"WORKING","ts":18446744073709551616})",
       http::status::unprocessable_entity,
       data_fault("ts: invalid type: floating point `1.8446744073709552e19`, expected u64 at line "
                  "1 column 84")},
      {"meta as an array",
       R"({"source":"codex","event":"state_change","state":"WORKING","meta":[]})",
       http::status::unprocessable_entity,
       data_fault("meta: invalid type: sequence, expected a map at line 1 column 66")},
      {"meta as text", R"({"source":"codex","event":"state_change","state":"WORKING","meta":"x"})",
       http::status::unprocessable_entity,
       data_fault(R"(meta: invalid type: string "x", expected a map at line 1 column 69)")},
      {"two-element array", R"(["codex","state_change"])", http::status::unprocessable_entity,
       data_fault(
           "invalid length 2, expected struct HookRequest with 6 elements at line 1 column 23")},
      {"array element prefixed by its position", R"(["codex","state_change","WORKING",null,-5])",
       http::status::unprocessable_entity,
       data_fault("4: invalid value: integer `-5`, expected u64 at line 1 column 41")},
      {"a string instead of a record", R"("x")", http::status::unprocessable_entity,
       data_fault(R"(invalid type: string "x", expected struct HookRequest at line 1 column 3)")},
      {"the first fault decides: unknown key before the truncation", R"({"foo":1, "source": )",
       http::status::unprocessable_entity,
       data_fault(fmt::format("unknown field `foo`, {} at line 1 column 6", kExpectedKeys))},
      {"line and column count from the fault's line", "{\n\"source\":\"codex\",\n\"bad\":1}",
       http::status::unprocessable_entity,
       data_fault(fmt::format("unknown field `bad`, {} at line 3 column 5", kExpectedKeys))},

      // Not one well-formed JSON value: 400.
      {"empty body", "", http::status::bad_request,
       parse_fault("EOF while parsing a value at line 1 column 0")},
      {"truncated", R"({"source":"codex",)", http::status::bad_request,
       parse_fault("EOF while parsing a value at line 1 column 18")},
      {"trailing characters", R"({"source":"codex","event":"state_change","state":"WORKING"}x)",
       http::status::bad_request, parse_fault("trailing characters at line 1 column 60")},
      {"seven-element array", R"(["codex","state_change","WORKING",null,null,null,1])",
       http::status::bad_request, parse_fault("trailing characters at line 1 column 50")},
      {"128 levels deep", body_nested(128), http::status::bad_request, parse_fault("meta"), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", http::status::bad_request, parse_fault(""), false},
      {"invalid UTF-8 in a string",
       "{\"source\":\"\xff\",\"event\":\"state_change\",\"state\":\"W\"}",
       http::status::bad_request, parse_fault("source: "), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = read_hook_request(c.body);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().status, c.status);
    if (c.whole) {
      EXPECT_EQ(request.error().text, c.text);
    } else {
      EXPECT_TRUE(request.error().text.starts_with(c.text)) << request.error().text;
    }
  }
}

TEST(HookRequestReader, RecognisesJsonContentTypes) {
  struct Case {
    std::string_view value;
    bool is_json;
  };
  const Case cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"application/vnd.halvex+json", true},
      {"application/problem+JSON;q=1", true},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json garbage", false},
      {"application", false},
      {"", false},
      {"/json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_json_content_type(c.value), c.is_json);
  }
}

}  // namespace
}  // namespace halvex_core::hook_server
