#pragma once
// The light's session as start-up meets it. The session sits a floor above start-up, so the
// program hands in how to make it: start-up makes it once the handle exists, keeping nothing of
// it, and starts its connect of the remembered light.

#include <functional>
#include <memory>
#include <optional>

#include "async/awaitable.hpp"
#include "config/app_config.hpp"

namespace halvex_lib {

class AppHandle;

// The task start-up starts once with a copy of the remembered light (nothing: no light to
// connect, and the task ends at once).
using AutoConnect = std::function<boost::asio::awaitable<void>(
    std::optional<halvex_core::config::RememberedDevice> remembered)>;

// Makes the device session of `app` (the program keeps it for the device commands) and gives
// the auto-connect that session runs.
using DeviceSessionMaker = std::function<AutoConnect(const std::shared_ptr<AppHandle>& app)>;

}  // namespace halvex_lib
