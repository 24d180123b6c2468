#pragma once
// The hook API's three endpoints over the shared state: POST /hook hands an accepted event to the
// engine's event processing; /api/status and /api/health only read. Handlers log nothing, and a
// refused request changes nothing.

#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string_view>

#include "hook_server/http_answer.hpp"
#include "hook_server/records.hpp"

namespace halvex_core::state {
class SharedState;
}  // namespace halvex_core::state

namespace halvex_core::hook_server {

using state::SharedState;

// Checks, in this order, the bearer token (when one is set), the event kind and the names, then
// calls the engine's event processing and answers without waiting for the light: 200 with a
// HookResponse, or 401, 400 or 500 with an ErrorResponse.
HttpAnswer hook_handler(SharedState& shared, const http::fields& headers,
                        const HookRequest& request);

// The status as the API and the application show it: theme name, business state, device, port and
// token flag, each read under its own lock, one at a time; a broken lock gives that member's
// fall-back value ("", "IDLE" since 0, no light, 25679, false), never an error.
[[nodiscard]] StatusSnapshot status_snapshot(const SharedState& shared);

// 200 with status_snapshot.
HttpAnswer status_handler(const SharedState& shared);

// 200 with {"ok":true,"version":…}.
HttpAnswer health_handler(const SharedState& shared);

// The token a request presents: what follows "Bearer " in its first `authorization` header when
// that value holds only printable ASCII and tabs; the empty text otherwise.
std::string_view presented_token(const http::fields& headers);

// The hook handler's token step on its own: true when no token is set or the request presents the
// set one (compared with tokens_equal); false, admitting nobody, when the token cannot be read.
[[nodiscard]] bool passes_token_step(const SharedState& shared, const http::fields& headers);

// Byte-for-byte equality whose running time does not depend on where the texts differ, so the
// answer's timing gives nothing away about the expected token.
[[nodiscard]] bool tokens_equal(std::string_view presented, std::string_view expected);

}  // namespace halvex_core::hook_server
