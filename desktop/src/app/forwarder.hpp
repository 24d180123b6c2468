#pragma once
// The business-state forwarder: the task that lets held states expire and announces every change
// of the business state to the page ("business-state-changed") and the tray's status line. It
// sends nothing to the light.

#include <memory>

#include "app/app_handle.hpp"
#include "async/awaitable.hpp"
#include "hook_server/shared_state.hpp"

namespace halvex_lib {

// Runs until the runtime stops: each pass sleeps the forwarder period afresh, ticks the shared
// state, copies the current business state and announces it when it differs from the last one
// announced in any field (the first pass always announces). A pass whose arbiter lock is broken is
// skipped.
asio::awaitable<void> forward_business_state(
    std::shared_ptr<AppHandle> app, std::shared_ptr<halvex_core::hook_server::SharedState> shared);

}  // namespace halvex_lib
