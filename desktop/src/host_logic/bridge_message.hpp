#pragma once
// The native end of the page's bridge, without the web view: what a message from the page asks
// for, the envelope the answer goes back in, and which pages may call at all.

#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "base/text_error.hpp"

namespace halvex_lib::host_logic {

using halvex_core::Result;

// A message from the page that is not one the bridge takes, with the reason.
using BridgeMessageError = halvex_core::base::TextError<struct BridgeMessageArea>;

// The app's own origin: the scheme the UI is served from, with its one host.
inline constexpr std::string_view kAppScheme = "halvex";
inline constexpr std::string_view kAppOrigin = "halvex://localhost";
// The address the window loads: the root, which the lookup answers with the entry page.
inline constexpr std::string_view kAppRootUrl = "halvex://localhost/";

// A command of the table, by name, with its arguments as the JSON text of an object.
struct InvokeMessage {
  std::string name;
  std::string args_json;
};
// An address for the system's default handler.
struct OpenUrlMessage {
  std::string url;
};
// End this process and start the program again.
struct RelaunchMessage {};

using BridgeMessage = std::variant<InvokeMessage, OpenUrlMessage, RelaunchMessage>;

// Reads one message: a JSON object {"kind":"invoke","name":…,"args":{…}}, {"kind":"openUrl",
// "url":…} or {"kind":"relaunch"}. A malformed message gives the plain text the page is refused
// with.
[[nodiscard]] Result<BridgeMessage, BridgeMessageError> parse_bridge_message(std::string_view text);

// The answers: {"ok":true,"value":<value>} and {"ok":false,"error":<error>}, from the JSON texts
// of the value and of the error (an AppError object or a JSON string).
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view error_json);
// An error envelope holding a plain text.
std::string error_text_envelope(std::string_view text);

// Whether a page at `uri` belongs to the app's origin (scheme and host exactly, any path).
bool is_app_page(std::string_view uri);

}  // namespace halvex_lib::host_logic
