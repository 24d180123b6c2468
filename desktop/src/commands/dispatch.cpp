#include "commands/dispatch.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "app/app_handle.hpp"
#include "async/spawn.hpp"
#include "commands/command_table.hpp"
#include "commands/log.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::commands {
namespace {

// The text an escaped exception is reported with.
std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知异常";
  }
}

void answer(Reply& reply, CommandResult result) {
  if (result) {
    reply.resolve(*result);
  } else {
    reply.reject(result.error());
  }
}

void run_sync(const SyncBody& body, AppHandle& app, const CommandRow& row,
              std::string_view args_json, Reply& reply) {
  auto args = read_arguments(row, args_json);
  if (!args) return reply.reject_text(args.error().display());
  std::optional<CommandResult> result;
  try {
    result = body(app, *args);
  } catch (...) {
    return reply.reject(internal(exception_text(std::current_exception())));
  }
  answer(reply, std::move(*result));
}

asio::awaitable<void> run_async(AsyncBody body, std::shared_ptr<AppHandle> app,
                                const CommandRow* row, std::string args_json, Reply reply) {
  auto args = read_arguments(*row, args_json);
  if (!args) {
    reply.reject_text(args.error().display());
    co_return;
  }
  std::optional<CommandResult> result;
  std::exception_ptr failure;
  try {
    result = co_await body(std::move(app), std::move(*args));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reply.reject(internal(exception_text(failure)));
  } else {
    answer(reply, std::move(*result));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool dispatch_command(const CommandBodies& bodies, const std::shared_ptr<AppHandle>& app,
                      std::string_view name, std::string_view args_json, Reply reply) {
  const CommandRow* row = find_command(name);
  if (row != nullptr && row->mode == RunMode::Sync) {
    if (const SyncBody* body = bodies.sync_body(row->name)) {
      run_sync(*body, *app, *row, args_json, reply);
      return true;
    }
  } else if (row != nullptr) {
    if (const AsyncBody* body = bodies.async_body(row->name)) {
      halvex_core::async::spawn_logged(
          app->executor(), run_async(*body, app, row, std::string(args_json), std::move(reply)),
          log, fmt::format("command {}", row->name));
      return true;
    }
  }
  reply.reject_text(command_not_found_text(name));
  return false;
}

}  // namespace halvex_lib::commands
