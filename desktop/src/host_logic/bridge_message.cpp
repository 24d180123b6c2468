/*
 * Turns a page's JSON text into one of the typed bridge messages, builds the JSON envelopes for
 * the answers, and tests whether a page address lies on the app's origin. Parsing checks the outer
 * shape first, then `kind`, then the members that kind needs, and stops at the first failure with
 * its text. The functions share no state.
 */
#include "host_logic/bridge_message.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/try.hpp"

namespace halvex_lib::host_logic {

namespace {

Result<std::string, BridgeMessageError> text_member(const nlohmann::json& message,
                                                    std::string_view key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_string()) {
    return std::unexpected(fmt::format("invalid message: `{}` must be a string", key));
  }
  return it->get<std::string>();
}

}  // namespace

Result<BridgeMessage, BridgeMessageError> parse_bridge_message(std::string_view text) {
  // The `false` turns off exceptions: bad syntax yields a discarded value, which the next line
  // makes an ordinary error.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) return std::unexpected(std::string("invalid message: not JSON"));
  if (!message.is_object()) {
    return std::unexpected(std::string("invalid message: not a JSON object"));
  }
  const std::string kind = TRY(text_member(message, "kind"));
  if (kind == "invoke") {
    std::string name = TRY(text_member(message, "name"));
    const auto args = message.find("args");
    if (args == message.end() || !args->is_object()) {
      return std::unexpected(
          fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name));
    }
    return InvokeMessage{std::move(name),
                         args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  if (kind == "openUrl") return OpenUrlMessage{TRY(text_member(message, "url"))};
  if (kind == "relaunch") return RelaunchMessage{};
  return std::unexpected(std::string("invalid message: unknown kind"));
}

std::string ok_envelope(std::string_view value_json) {
  // Doubled braces are fmt's escape for literal ones. The value goes in as it stands, so it must
  // already be complete JSON: `5` gives {"ok":true,"value":5}.
  return fmt::format(R"({{"ok":true,"value":{}}})", value_json);
}

std::string error_envelope(std::string_view error_json) {
  return fmt::format(R"({{"ok":false,"error":{}}})", error_json);
}

std::string error_text_envelope(std::string_view text) {
  // Dumping quotes and escapes the text; bytes that are not UTF-8 become U+FFFD, where the default
  // handler would throw.
  return error_envelope(
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  // The prefix alone is not enough, as a longer host could begin the same way: a rest of
  // ".example/" is refused, "/a" is accepted.
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace halvex_lib::host_logic
