// The device screen's commands: scan, connect, disconnect and forget.

#include "commands/device_commands.hpp"

#include <stdexcept>
#include <utility>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "commands/command_bodies.hpp"

namespace halvex_lib::commands {
namespace {

namespace ble = halvex_core::ble;

using Done = Result<void, AppError>;

Done answered(const device::DeviceResult<void>& outcome) {
  if (!outcome) return std::unexpected(device_error(outcome.error()));
  return {};
}

asio::awaitable<CommandResult> scan_devices_body(std::shared_ptr<AppHandle> app, CommandArgs) {
  auto found = co_await scan_devices(app->central_opener(), app->timings().scan_window);
  if (!found) co_return std::unexpected(std::move(found.error()));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& info : *found) list.push_back(ble::to_json(info));
  co_return list;
}

asio::awaitable<CommandResult> connect_device_body(std::shared_ptr<DeviceSession> session,
                                                   CommandArgs args) {
  std::string address = args.text("address");
  auto connected = co_await connect_device(std::move(session), std::move(address));
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return nullptr;
}

nlohmann::ordered_json ok_answer() {
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  return answer;
}

asio::awaitable<CommandResult> disconnect_device_body(std::shared_ptr<DeviceSession> session) {
  auto done = co_await disconnect_device(std::move(session));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return ok_answer();
}

asio::awaitable<CommandResult> forget_device_body(std::shared_ptr<DeviceSession> session) {
  auto done = co_await forget_device(std::move(session));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return ok_answer();
}

}  // namespace

AppError device_error(const DeviceError& error) {
  if (error.is<DeviceError::DisconnectRefused>()) {
    return AppError::device_disconnect_failed(error.display());
  }
  return internal(error.display());
}

asio::awaitable<Result<std::vector<ble::BleDeviceInfo>, AppError>> scan_devices(
    ble::CentralOpener open, std::chrono::milliseconds window) {
  auto adapter = co_await ble::default_adapter(open);
  if (!adapter) co_return std::unexpected(internal(adapter.error()));
  auto found = co_await ble::scan(std::move(*adapter), window);
  if (!found) co_return std::unexpected(internal(found.error()));
  co_return std::move(*found);
}

asio::awaitable<Done> connect_device(std::shared_ptr<DeviceSession> session, std::string address) {
  auto connected = co_await session->connect_device(std::move(address));
  co_return answered(connected);
}

asio::awaitable<Done> disconnect_device(std::shared_ptr<DeviceSession> session) {
  auto done = co_await session->disconnect_device();
  co_return answered(done);
}

asio::awaitable<Done> forget_device(std::shared_ptr<DeviceSession> session) {
  auto done = co_await session->forget_device();
  co_return answered(done);
}

void plug_device_commands(CommandBodies& bodies, std::shared_ptr<DeviceSession> session) {
  if (!session) throw std::logic_error("the device commands need the program's device session");
  bodies.plug_async("scan_devices", scan_devices_body);
  bodies.plug_async("connect_device", [session](std::shared_ptr<AppHandle>, CommandArgs args) {
    return connect_device_body(session, std::move(args));
  });
  bodies.plug_async("disconnect_device", [session](std::shared_ptr<AppHandle>, CommandArgs) {
    return disconnect_device_body(session);
  });
  bodies.plug_async("forget_device", [session](std::shared_ptr<AppHandle>, CommandArgs) {
    return forget_device_body(session);
  });
}

}  // namespace halvex_lib::commands
