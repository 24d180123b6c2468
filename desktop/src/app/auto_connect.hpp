#pragma once
// The auto-connect task: connects the light remembered in the configuration once the program has
// started, and hands over to the back-off reconnect when that fails.

#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "async/awaitable.hpp"
#include "config/app_config.hpp"

namespace halvex_lib {

// Started once by start-up with a copy of the remembered light (nothing: no light to connect, and
// the task ends at once).
asio::awaitable<void> auto_connect_remembered_device(
    std::shared_ptr<AppHandle> app,
    std::optional<halvex_core::config::RememberedDevice> remembered);

}  // namespace halvex_lib
