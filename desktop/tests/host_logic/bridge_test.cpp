// The native end of the page's bridge without a web view: the open-address allow-list, the
// messages the page sends, the answer envelopes and the origin check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "host_logic/bridge_message.hpp"
#include "host_logic/open_url.hpp"

namespace halvex_lib::host_logic {
namespace {

// Pins down, with tables of input and expected result, what the native side accepts from a page
// and what it sends back. The functions under test work on plain strings, so no display, main loop
// or shared state is needed and the tests can run in any order. Together they follow a call's
// path: the origin check decides whether a page may call, the parser turns its message into one of
// three kinds or a refusal text, the address check guards openUrl, and an envelope carries the
// answer.
TEST(OpenUrlAllowList, WebMailAndTelephoneAddressesOnly) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://github.com/halvex/releases", true},
      {"http://127.0.0.1:25679/docs", true},
      {"http://localhost:25679/docs", true},
      {"https://a.b", true},
      {"https://_x", true},
      {"mailto:someone@example.com", true},
      {"tel:10086", true},
      {"tel:+861012345678", false},
      {"tel:12", true},
      {"https://", false},
      {"https://a", false},
      {"https://-example.com", false},
      {"https:///etc/passwd", false},
      {"https://a\n", false},
      {"mailto:", false},
      {"mailto:a", false},
      {"mailto:-x@example.com", false},
      {"HTTPS://example.com", false},
      {" https://example.com", false},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"halvex://localhost/", false},
      {"smb://server/share", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the loop's line number is the same for each of them.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_openable_url(c.url), c.allowed);
  }
}

TEST(BridgeMessage, ReadsTheThreeKinds) {
  const auto invoke = parse_bridge_message(
      R"({"kind":"invoke","name":"get_theme","args":{"name":"霓虹","n":[1,2]}})");
  // Asserted before the result is read, because a refusal holds no message; its text is printed to
  // show the reason.
  ASSERT_TRUE(invoke.has_value()) << invoke.error();
  // std::get throws if the variant holds another kind, so this line also checks that "invoke" gave
  // an InvokeMessage.
  const auto& call = std::get<InvokeMessage>(*invoke);
  EXPECT_EQ(call.name, "get_theme");
  // The arguments stay JSON text in the message. Both sides are parsed before comparing, so
  // spacing and key order do not matter.
  EXPECT_EQ(nlohmann::json::parse(call.args_json),
            nlohmann::json::parse(R"({"name":"霓虹","n":[1,2]})"));

  const auto open = parse_bridge_message(R"({"kind":"openUrl","url":"https://example.com"})");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(std::get<OpenUrlMessage>(*open).url, "https://example.com");

  const auto relaunch = parse_bridge_message(R"({"kind":"relaunch"})");
  ASSERT_TRUE(relaunch.has_value());
  EXPECT_TRUE(std::holds_alternative<RelaunchMessage>(*relaunch));
}

TEST(BridgeMessage, MalformedMessagesGetAPlainTextRefusal) {
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;
  };
  // The rows follow a message inwards: valid JSON, then an object, then the kind, then the fields
  // of that kind. Most rows break one thing only, so the refusal shows which check caught it. Once
  // the name is known, a problem with the arguments names the command; missing, array and null
  // arguments get the same text.
  const Case cases[] = {
      {"not JSON", "{kind:", "invalid message: not JSON"},
      {"empty", "", "invalid message: not JSON"},
      {"not UTF-8", "{\"kind\":\"\xff\"}", "invalid message: not JSON"},
      {"array", "[1]", "invalid message: not a JSON object"},
      {"string", R"("invoke")", "invalid message: not a JSON object"},
      {"no kind", R"({"name":"get_config","args":{}})", "invalid message: `kind` must be a string"},
      {"unknown kind", R"({"kind":"exit"})", "invalid message: unknown kind"},
      {"no name", R"({"kind":"invoke","args":{}})", "invalid message: `name` must be a string"},
      {"name not text", R"({"kind":"invoke","name":7,"args":{}})",
       "invalid message: `name` must be a string"},
      {"arguments missing", R"({"kind":"invoke","name":"get_config"})",
       "invalid args for command `get_config`: the arguments must be a JSON object"},
      {"arguments an array", R"({"kind":"invoke","name":"get_config","args":[]})",
       "invalid args for command `get_config`: the arguments must be a JSON object"},
      {"arguments null", R"({"kind":"invoke","name":"get_config","args":null})",
       "invalid args for command `get_config`: the arguments must be a JSON object"},
      {"address not text", R"({"kind":"openUrl","url":{}})",
       "invalid message: `url` must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = parse_bridge_message(c.text);
    // Stops here if the message was accepted, since there would be no error to read.
    ASSERT_FALSE(message.has_value());
    EXPECT_EQ(message.error(), c.refusal);
  }
}

TEST(BridgeEnvelope, CarriesValuesAndErrorsAsData) {
  // ok_envelope takes a value that is already JSON text and must place it as a value, not as a
  // quoted string; the closing script tag has to survive unchanged.
  EXPECT_EQ(nlohmann::json::parse(ok_envelope(R"({"a":[1,"</script>"]})")),
            nlohmann::json::parse(R"({"ok":true,"value":{"a":[1,"</script>"]}})"));
  EXPECT_EQ(nlohmann::json::parse(ok_envelope("null")),
            nlohmann::json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(
      nlohmann::json::parse(error_envelope(R"({"code":"INTERNAL","message":"config 锁"})")),
      nlohmann::json::parse(R"({"ok":false,"error":{"code":"INTERNAL","message":"config 锁"}})"));
  // Unlike the other two, error_text_envelope takes plain text and has to escape it. The quotes
  // would end the JSON string early if copied in as they are, so getting the same text back after
  // parsing proves the escaping.
  const std::string hostile = "Command \"x\u2028</script>\" not found";
  const auto text = nlohmann::json::parse(error_text_envelope(hostile));
  EXPECT_EQ(text["ok"], false);
  EXPECT_EQ(text["error"], hostile);
}

TEST(BridgeOrigin, OnlyTheAppsOwnPagesMayCall) {
  struct Case {
    std::string uri;
    bool allowed;
  };
  const Case cases[] = {
      {"halvex://localhost/", true},
      {"halvex://localhost", true},
      {"halvex://localhost/devices?x=1#y", true},
      {"halvex://localhost.evil/", false},
      {"halvex://localhost:80/", false},
      {"halvex://other/", false},
      {"halvex://user@localhost/", false},
      {"https://localhost/", false},
      {"https://halvex://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_page(c.uri), c.allowed);
  }
}

}  // namespace
}  // namespace halvex_lib::host_logic
