#include "commands/command_bodies.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "commands/command_table.hpp"
#include "commands/config_commands.hpp"
#include "commands/device_commands.hpp"
#include "commands/integration_commands.hpp"
#include "commands/release_check.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "commands/theme_commands.hpp"
#include "commands/toolchain_commands.hpp"

namespace halvex_lib::commands {
namespace {

// The row's own name (static text), checked against how it runs.
std::string_view row_name(std::string_view name, RunMode mode) {
  const CommandRow* row = find_command(name);
  if (row == nullptr) throw std::logic_error(fmt::format("no command `{}` in the table", name));
  if (row->mode != mode) {
    throw std::logic_error(fmt::format("command `{}` does not run {}", name,
                                       mode == RunMode::Sync ? "on the main thread" : "as a task"));
  }
  return row->name;
}

template <typename Map, typename Body>
void plug(Map& bodies, std::string_view name, RunMode mode, Body body) {
  if (!body) throw std::logic_error(fmt::format("empty body for `{}`", name));
  const std::string_view row = row_name(name, mode);
  if (!bodies.emplace(row, std::move(body)).second) {
    throw std::logic_error(fmt::format("command `{}` has a body already", name));
  }
}

}  // namespace

void CommandBodies::plug_sync(std::string_view name, SyncBody body) {
  plug(m_sync, name, RunMode::Sync, std::move(body));
}

void CommandBodies::plug_async(std::string_view name, AsyncBody body) {
  plug(m_async, name, RunMode::Async, std::move(body));
}

const SyncBody* CommandBodies::sync_body(std::string_view name) const {
  auto it = m_sync.find(name);
  return it == m_sync.end() ? nullptr : &it->second;
}

const AsyncBody* CommandBodies::async_body(std::string_view name) const {
  auto it = m_async.find(name);
  return it == m_async.end() ? nullptr : &it->second;
}

CommandBodies program_command_bodies(std::shared_ptr<device::DeviceSession> device) {
  CommandBodies bodies;
  // Each command area plugs its bodies in here as it lands.
  plug_release_check(bodies, default_release_check_settings());
  plug_toolchain_commands(bodies);
  plug_integration_commands(bodies);
  plug_config_commands(bodies);
  plug_theme_activation(bodies);
  plug_theme_commands(bodies);
  plug_state_commands(bodies);
  plug_device_commands(bodies, std::move(device));
  return bodies;
}

}  // namespace halvex_lib::commands
