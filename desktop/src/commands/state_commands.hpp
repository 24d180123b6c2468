#pragma once
// Driving the light by hand: entering a business state as the user ("manual"), playing one
// state's scene of the active theme or of an unsaved draft, and resetting state and outputs.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "commands/app_error.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_core::state {
class SharedState;
}

namespace halvex_lib::commands {

namespace asio = boost::asio;

class CommandBodies;

// Feeds the state, unchecked, to the arbiter with the source "manual"; whether the business
// state changed (the new scene is queued, not awaited).
[[nodiscard]] Result<bool, AppError> trigger_state(halvex_core::state::SharedState& shared,
                                                   std::string_view state);

// Plays the state's scene on the light and returns once the light accepted it: of the draft
// `content` when given (validated first), else of the active theme. Without a light nothing else
// is looked at: "DEVICE_NOT_CONNECTED". The business state and the active theme stay as they are.
[[nodiscard]] asio::awaitable<Result<void, AppError>> preview_scene(
    std::shared_ptr<AppHandle> app, std::string state, std::optional<std::string> content);

// Resets the business state to "IDLE" and the light's outputs; on success announces
// "business-state-changed" {"state":"IDLE"}.
[[nodiscard]] asio::awaitable<Result<void, AppError>> reset_outputs(std::shared_ptr<AppHandle> app);

// The "business-state-changed" payload after an output reset: {"state":"IDLE"}.
[[nodiscard]] nlohmann::ordered_json reset_state_payload();

// Plugs trigger_state, preview_scene and reset_outputs into their rows.
void plug_state_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
