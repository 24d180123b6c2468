#include "commands/integration_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <utility>
#include <variant>

#include "app/app_handle.hpp"
#include "async/blocking.hpp"
#include "commands/toolchain_access.hpp"
#include "commands/toolchain_error_map.hpp"
#include "json/strict_reader.hpp"
#include "toolchain/adapter_package.hpp"
#include "toolchain/model/status_json.hpp"
#include "toolchain/runner.hpp"
#include "toolchain/service/toolchain_service.hpp"

// g++ 12 inlines Asio's coroutine frame allocation (aligned_alloc) into these bodies and then
// takes the frame's own sized operator delete, which frees it with the matching call, for a
// mismatch. The pairing is Asio's and correct; only this false report is silenced.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace halvex_lib::commands {
namespace {

using toolchain::SharedResolvedToolchain;
using toolchain::ToolchainError;
using toolchain::ToolchainService;
using Service = std::shared_ptr<ToolchainService>;

constexpr std::array<std::string_view, 5> kIntegrationTools = {"claude-code", "codex", "qoder",
                                                               "trae", "workbuddy"};

CommandResult unsupported_tool() {
  return std::unexpected(AppError::bad_request(std::string(kUnsupportedToolMessage)));
}

// The adapter steps' own failures (Message) are update failures; the rest maps as everywhere.
AppError update_error(ToolchainError error) {
  if (auto* text = std::get_if<ToolchainError::Message>(&error.kind)) {
    return AppError::adapter_update_failed(std::move(text->text));
  }
  return map_toolchain_error(std::move(error));
}

// The string at "/error/message" of a reply, if there is one and it is not empty. An empty one
// counts as none: the page shows an error's message only when it has one, and would show the raw
// error with the code "INTERNAL" in place of an empty message.
std::optional<std::string> reply_error_message(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return std::nullopt;
  const auto text = error->find("message");
  if (text == error->end() || !text->is_string() || text->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return text->get<std::string>();
}

bool replied_ok(const nlohmann::json& reply) {
  if (!reply.is_object()) return false;
  const auto ok = reply.find("ok");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

asio::awaitable<CommandResult> run_adapter_command(const Service& service,
                                                   std::vector<std::string> args,
                                                   SharedResolvedToolchain chain) {
  co_return co_await adapter_command_with_chain(std::move(args), std::move(chain),
                                                service->blocking_executor(), service->host(),
                                                service->adapter_limits());
}

nlohmann::ordered_json adapter_missing_status(const toolchain::ToolchainStatus& status) {
  nlohmann::ordered_json placeholder;
  placeholder["connected"] = false;
  placeholder["managedCount"] = 0;
  placeholder["path"] = "";
  placeholder["reason"] = kAdapterMissingReason;
  placeholder["toolchainState"] = toolchain::toolchain_state_name(status.state);
  placeholder["toolchainSummary"] = status.summary;
  return placeholder;
}

// Without an adapter the hooks cannot be removed safely, and nothing is installed to do it.
AppError uninstall_error(ToolchainError error) {
  const auto* not_ready = std::get_if<ToolchainError::NotReady>(&error.kind);
  if (not_ready != nullptr &&
      not_ready->status.state == toolchain::ToolchainState::AdapterMissing) {
    return AppError::adapter_not_found(std::string(kAdapterNeedsRepairMessage));
  }
  return map_toolchain_error(std::move(error));
}

// The placeholder from the status the check before this just cached.
asio::awaitable<CommandResult> adapter_missing_result(Service service) {
  toolchain::ToolchainStatus status = co_await service->status(false);
  co_return adapter_missing_status(status);
}

}  // namespace

bool valid_integration_tool(std::string_view tool) {
  for (const auto known : kIntegrationTools) {
    if (tool == known) return true;
  }
  return false;
}

CommandResult captured_to_value(const toolchain::Captured& run) {
  if (run.timed_out)
    return std::unexpected(AppError::executable_timeout(std::string(kAdapterTimeoutMessage)));
  // The whole output, untrimmed (JSON allows white space around the document). The strict reader
  // bounds the depth and refuses invalid UTF-8 before anything else reads the reply.
  halvex_core::json::StrictReader reader(run.stdout_bytes);
  const nlohmann::json reply = reader.read_any();
  if (auto done = reader.finish(); !done) {
    return std::unexpected(AppError::adapter_invalid_output(
        fmt::format(fmt::runtime(kAdapterInvalidOutputMessage), done.error().message())));
  }
  if (run.exit_code == 0 && replied_ok(reply)) {
    // Read once more in insertion order, so that `data` passes on with the adapter's own key
    // order; the strict reading above already bounded what this parse sees.
    const auto ordered = nlohmann::ordered_json::parse(run.stdout_bytes, nullptr, false);
    if (ordered.is_discarded() || !ordered.is_object()) {
      return std::unexpected(AppError::adapter_invalid_output(
          fmt::format(fmt::runtime(kAdapterInvalidOutputMessage), "unreadable reply")));
    }
    const auto data = ordered.find("data");
    if (data == ordered.end()) return nlohmann::ordered_json(nullptr);
    return *data;
  }
  return std::unexpected(AppError::adapter_command_failed(
      reply_error_message(reply).value_or(std::string(kAdapterFailedMessage))));
}

asio::awaitable<CommandResult> adapter_command_with_chain(std::vector<std::string> args,
                                                          SharedResolvedToolchain chain,
                                                          asio::any_io_executor blocking,
                                                          toolchain::HostEnv host,
                                                          toolchain::AdapterLimits limits) {
  if (!chain || !chain->adapter)
    co_return std::unexpected(AppError::adapter_not_found(std::string(kAdapterMissingMessage)));
  args.emplace_back("--json");
  // The entry script under the validated Node.js: the launcher may be a shim of another runtime.
  auto work = [host = std::move(host), node = chain->node.path, script = chain->adapter->script,
               args = std::move(args), limits] {
    return toolchain::run_adapter(host, node, script, args, limits.adapter_command, limits.timings);
  };
  auto ran = co_await halvex_core::async::run_blocking(std::move(blocking), std::move(work));
  if (!ran) co_return std::unexpected(internal(ran.error().display()));
  if (!*ran) {
    co_return std::unexpected(AppError::adapter_command_failed(
        fmt::format(fmt::runtime(kAdapterStartFailedMessage), ran->error().message())));
  }
  co_return captured_to_value(**ran);
}

asio::awaitable<CommandResult> get_integration_status(std::shared_ptr<AppHandle> app,
                                                      CommandArgs args) {
  const std::string tool = args.text("tool");
  if (!valid_integration_tool(tool)) co_return unsupported_tool();
  const Service service = service_of(*app);
  auto chain = co_await service->resolved_for_write(false);
  if (!chain) co_return std::unexpected(map_toolchain_error(std::move(chain.error())));
  if (!(*chain)->adapter) co_return co_await adapter_missing_result(service);
  std::vector<std::string> command{"detect", tool};
  co_return co_await run_adapter_command(service, std::move(command), *std::move(chain));
}

asio::awaitable<CommandResult> install_integration(std::shared_ptr<AppHandle> app,
                                                   CommandArgs args) {
  const std::string tool = args.text("tool");
  if (!valid_integration_tool(tool)) co_return unsupported_tool();
  const Service service = service_of(*app);
  auto chain = co_await service->resolved_for_write(false);
  if (!chain) co_return std::unexpected(map_toolchain_error(std::move(chain.error())));
  if (!(*chain)->adapter) {
    chain = co_await toolchain::install_adapter(service);
    if (!chain) co_return std::unexpected(map_toolchain_error(std::move(chain.error())));
  }
  std::vector<std::string> command{"install", tool};
  co_return co_await run_adapter_command(service, std::move(command), *std::move(chain));
}

asio::awaitable<CommandResult> uninstall_integration(std::shared_ptr<AppHandle> app,
                                                     CommandArgs args) {
  const std::string tool = args.text("tool");
  if (!valid_integration_tool(tool)) co_return unsupported_tool();
  const Service service = service_of(*app);
  auto chain = co_await service->resolved_for_write(true);
  if (!chain) co_return std::unexpected(uninstall_error(std::move(chain.error())));
  std::vector<std::string> command{"uninstall", tool};
  co_return co_await run_adapter_command(service, std::move(command), *std::move(chain));
}

asio::awaitable<CommandResult> check_adapter_update(std::shared_ptr<AppHandle> app, CommandArgs) {
  const Service service = service_of(*app);
  auto info = co_await toolchain::check_adapter_update(service);
  if (!info) co_return std::unexpected(update_error(std::move(info.error())));
  co_return toolchain::to_ordered_json(*info);
}

asio::awaitable<CommandResult> upgrade_adapter(std::shared_ptr<AppHandle> app, CommandArgs args) {
  const Service service = service_of(*app);
  auto chain = co_await toolchain::upgrade_adapter(service, args.text("targetVersion"));
  if (!chain) co_return std::unexpected(update_error(std::move(chain.error())));
  // A failing doctor run fails the command; the new package stays installed.
  std::vector<std::string> command{"doctor"};
  CommandResult doctor =
      co_await run_adapter_command(service, std::move(command), *std::move(chain));
  if (!doctor) co_return std::unexpected(std::move(doctor.error()));
  toolchain::ToolchainStatus status = co_await service->status(false);
  co_return upgrade_result(*std::move(doctor), status);
}

nlohmann::ordered_json upgrade_result(nlohmann::ordered_json doctor,
                                      const toolchain::ToolchainStatus& status) {
  nlohmann::ordered_json result;
  result["doctor"] = std::move(doctor);
  result["toolchain"] = toolchain::to_ordered_json(status);
  return result;
}

void plug_integration_commands(CommandBodies& bodies) {
  bodies.plug_async("get_integration_status", get_integration_status);
  bodies.plug_async("install_integration", install_integration);
  bodies.plug_async("uninstall_integration", uninstall_integration);
  bodies.plug_async("check_adapter_update", check_adapter_update);
  bodies.plug_async("upgrade_adapter", upgrade_adapter);
}

}  // namespace halvex_lib::commands
