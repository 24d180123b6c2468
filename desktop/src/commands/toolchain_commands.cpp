#include "commands/toolchain_commands.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "commands/toolchain_access.hpp"
#include "commands/toolchain_error_map.hpp"
#include "toolchain/model/status_json.hpp"
#include "toolchain/service/toolchain_service.hpp"

namespace halvex_lib::commands {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using toolchain::ToolchainStatus;
using toolchain::ToolKind;

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

toolchain::ToolchainOverrides overrides_of(const ToolchainOverridesPatch& patch) {
  toolchain::ToolchainOverrides overrides;
  overrides.node = patch.node;
  overrides.npm = patch.npm;
  overrides.adapter = patch.adapter;
  return overrides;
}

CommandResult bad_kind(std::string_view given) {
  return std::unexpected(AppError::bad_request(fmt::format(fmt::runtime(kBadKindMessage), given)));
}

CommandResult status_result(const ToolchainStatus& status) {
  return toolchain::to_ordered_json(status);
}

CommandResult mapped(Result<ToolchainStatus, toolchain::ToolchainError> result) {
  if (!result) return std::unexpected(map_toolchain_error(std::move(result.error())));
  return status_result(*result);
}

// A cancelled pick is no error: the page gets a freshly checked status.
asio::awaitable<CommandResult> forced_status(std::shared_ptr<toolchain::ToolchainService> service) {
  ToolchainStatus status = co_await service->status(true);
  co_return status_result(status);
}

asio::awaitable<CommandResult> apply_pick(std::shared_ptr<toolchain::ToolchainService> service,
                                          ToolKind kind, fs::path picked) {
  auto result = co_await service->select_executable(kind, std::move(picked));
  co_return mapped(std::move(result));
}

}  // namespace

std::string_view pick_title(ToolKind kind) {
  switch (kind) {
    case ToolKind::Node:
      return kPickNodeTitle;
    case ToolKind::Npm:
      return kPickNpmTitle;
    case ToolKind::Adapter:
      return kPickAdapterTitle;
  }
  return kPickNodeTitle;
}

std::optional<fs::path> file_url_local_path(std::string_view url) {
  constexpr std::string_view kScheme = "file:";
  if (url.size() < kScheme.size() || !equals_ascii_lower(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ascii_lower(host, "localhost")) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  auto path = percent_decoded(rest);
  if (!path) return std::nullopt;
  return fs::path(*std::move(path));
}

asio::awaitable<std::optional<fs::path>> pick_executable(Dialogs& dialogs, ToolKind kind) {
  OpenDialogRequest request;
  request.title = std::string(pick_title(kind));
  DialogAnswer answer = co_await ask_open(dialogs, std::move(request));
  // The dialog layer's failure is a chosen location without a local path, which counts as none.
  if (!answer) co_return std::nullopt;
  co_return *std::move(answer);
}

asio::awaitable<CommandResult> get_toolchain_status(std::shared_ptr<AppHandle> app,
                                                    CommandArgs args) {
  const bool force = args.flag("force").value_or(false);
  const auto service = service_of(*app);
  ToolchainStatus status = co_await service->status(force);
  co_return status_result(status);
}

asio::awaitable<CommandResult> set_toolchain_overrides(std::shared_ptr<AppHandle> app,
                                                       CommandArgs args) {
  const auto service = service_of(*app);
  auto result =
      co_await service->set_overrides(overrides_of(args.toolchain_overrides_patch("patch")));
  co_return mapped(std::move(result));
}

asio::awaitable<CommandResult> reset_toolchain_overrides(std::shared_ptr<AppHandle> app,
                                                         CommandArgs) {
  const auto service = service_of(*app);
  auto result = co_await service->reset_overrides();
  co_return mapped(std::move(result));
}

asio::awaitable<CommandResult> select_executable(std::shared_ptr<AppHandle> app, CommandArgs args) {
  const std::string& given = args.text("kind");
  const auto kind = toolchain::parse_tool_kind(given);
  if (!kind) co_return bad_kind(given);
  const auto service = service_of(*app);
  std::optional<fs::path> picked = co_await pick_executable(app->dialogs(), *kind);
  CommandResult result;
  if (picked) {
    result = co_await apply_pick(service, *kind, *std::move(picked));
  } else {
    result = co_await forced_status(service);
  }
  co_return result;
}

void plug_toolchain_commands(CommandBodies& bodies) {
  bodies.plug_async("get_toolchain_status", get_toolchain_status);
  bodies.plug_async("set_toolchain_overrides", set_toolchain_overrides);
  bodies.plug_async("reset_toolchain_overrides", reset_toolchain_overrides);
  bodies.plug_async("select_executable", select_executable);
}

}  // namespace halvex_lib::commands
