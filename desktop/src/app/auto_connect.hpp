#pragma once
// The auto-connect of the remembered light, as start-up receives it from the program: the device
// session that runs it sits a floor above start-up.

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
    std::shared_ptr<AppHandle> app,
    std::optional<halvex_core::config::RememberedDevice> remembered)>;

}  // namespace halvex_lib
