#pragma once
// The bodies behind the rows of the command table. Each command area plugs its bodies into their
// rows (register them in program_command_bodies); a row without a body answers the page as an
// unknown command does.

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "commands/app_error.hpp"
#include "commands/arguments.hpp"

namespace halvex_lib {

using halvex_core::Result;
class AppHandle;
}  // namespace halvex_lib

namespace halvex_lib::device {
class DeviceSession;
}

namespace halvex_lib::commands {

namespace asio = boost::asio;

// A body's outcome: the result value (sent as JSON), or the AppError that rejects the call.
using CommandResult = Result<nlohmann::ordered_json, AppError>;

// Runs on the main thread inside the dispatch.
using SyncBody = std::function<CommandResult(AppHandle& app, const CommandArgs& args)>;
// Runs as a task of its own on the runtime; the handle keeps the application alive meanwhile.
using AsyncBody =
    std::function<asio::awaitable<CommandResult>(std::shared_ptr<AppHandle> app, CommandArgs args)>;

class CommandBodies {
 public:
  // Plugs the body into its row. Throws std::logic_error when the table has no row of that name
  // running that way, or the row has a body already.
  void plug_sync(std::string_view name, SyncBody body);
  void plug_async(std::string_view name, AsyncBody body);

  // The row's body; nothing while none is plugged in.
  const SyncBody* sync_body(std::string_view name) const;
  const AsyncBody* async_body(std::string_view name) const;

 private:
  std::map<std::string_view, SyncBody, std::less<>> m_sync;
  std::map<std::string_view, AsyncBody, std::less<>> m_async;
};

// The program's bodies, every area's plugged in; the device rows act on `device`, the session
// start-up made for the program's handle.
CommandBodies program_command_bodies(std::shared_ptr<device::DeviceSession> device);

}  // namespace halvex_lib::commands
