#pragma once
// dispatch_command: routes one call from the page by its exact name to its row, reads the
// arguments and runs the body on the main thread or as a new task, and answers the call once.

#include <memory>
#include <string>
#include <string_view>

#include "commands/command_bodies.hpp"
#include "commands/reply.hpp"

namespace halvex_lib::commands {

// "Command {} not found" with the name.
std::string command_not_found_text(std::string_view name);

// Answers the call through `reply`, exactly once: a sync row before returning (argument refusal,
// the body's result or its AppError), an async row from a new task on the handle's executor.
// An exception out of a body rejects with "INTERNAL" and its text. Returns whether a row with a
// body took the call; otherwise it has been rejected with command_not_found_text(name).
// Called on the main thread.
bool dispatch_command(const CommandBodies& bodies, const std::shared_ptr<AppHandle>& app,
                      std::string_view name, std::string_view args_json, Reply reply);

}  // namespace halvex_lib::commands
