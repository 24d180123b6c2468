#include "toolchain/adapter_package.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "async/blocking.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "json/strict_reader.hpp"
#include "logging/logging.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/runner.hpp"
#include "toolchain/service/toolchain_service.hpp"
#include "toolchain/unix/text.hpp"
#include "toolchain/validate/output_text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace logging = halvex_core::logging;

// Its own target, apart from the toolchain service's "halvex_lib::toolchain".
constexpr logging::Logger package_log{"halvex_lib::toolchain::adapter_package"};

std::string none_compatible() {
  return format_text(kRegistryNoneCompatible, kAdapterCompatRange);
}

ToolchainError message(std::string text) {
  return ToolchainError::message(std::move(text));
}

}  // namespace

std::vector<std::string> registry_query_args() {
  return {"view", std::string(kAdapterPackage), "versions", "--json"};
}

RegistryReply registry_reply_of(const Result<Captured, std::error_code>& run,
                                const std::optional<std::filesystem::path>& home) {
  using Kind = RegistryQueryError::Kind;
  if (!run)
    return std::unexpected(RegistryQueryError{Kind::StartFailed, run.error().message(), ""});
  std::string summary = stderr_summary(*run, home);
  if (run->timed_out || run->exit_code != 0) {
    std::string detail = summary;
    return std::unexpected(RegistryQueryError{Kind::Failed, std::move(detail), std::move(summary)});
  }
  const std::string text = run->stdout_text();
  // Depth-bounded: a reply nested thousands of levels deep is refused, not recursed into.
  halvex_core::json::StrictReader reader(trim_white_space(text));
  nlohmann::json reply = reader.read_any();
  if (auto done = reader.finish(); !done) {
    return std::unexpected(
        RegistryQueryError{Kind::InvalidJson, done.error().message(), std::move(summary)});
  }
  return reply;
}

std::optional<std::vector<semver::Version>> listed_versions(const nlohmann::json& reply) {
  std::vector<semver::Version> listed;
  auto take = [&listed](const nlohmann::json& element) {
    if (!element.is_string()) return;
    if (auto version = semver::parse(element.get_ref<const std::string&>())) {
      listed.push_back(*std::move(version));
    }
  };
  if (reply.is_array()) {
    for (const auto& element : reply) take(element);
    return listed;
  }
  if (reply.is_string()) {
    take(reply);
    return listed;
  }
  return std::nullopt;
}

std::vector<semver::Version> compatible_versions(const std::vector<semver::Version>& listed) {
  std::vector<semver::Version> compatible;
  for (const auto& version : listed) {
    if (adapter_compat_req().matches(version)) compatible.push_back(version);
  }
  return compatible;
}

std::optional<semver::Version> highest_version(const std::vector<semver::Version>& versions) {
  if (versions.empty()) return std::nullopt;
  return *std::max_element(versions.begin(), versions.end());
}

Result<std::vector<semver::Version>, AdapterPackageError> compatible_versions_of_reply(
    const RegistryReply& reply) {
  using Kind = RegistryQueryError::Kind;
  if (!reply) {
    const RegistryQueryError& error = reply.error();
    switch (error.kind) {
      case Kind::StartFailed:
        return std::unexpected(format_text(kNpmStartFailed, error.detail));
      case Kind::Failed:
        return std::unexpected(format_text(kRegistryQueryFailed, error.detail));
      case Kind::InvalidJson:
        return std::unexpected(format_text(kRegistryInvalidJson, error.detail));
    }
  }
  const auto listed = listed_versions(*reply);
  if (!listed) return std::unexpected(std::string(kRegistryNotArray));
  auto compatible = compatible_versions(*listed);
  if (compatible.empty()) return std::unexpected(none_compatible());
  return compatible;
}

Result<std::string, AdapterPackageError> install_target_of_reply(const RegistryReply& reply) {
  if (!reply) {
    const RegistryQueryError& error = reply.error();
    if (error.kind == RegistryQueryError::Kind::StartFailed) {
      return std::unexpected(format_text(kNpmStartFailed, error.detail));
    }
    package_log.warn(format_text(kLogRegistryFallback, error.stderr_summary));
    return std::string(kAdapterCompatRange);
  }
  const auto listed = listed_versions(*reply).value_or(std::vector<semver::Version>{});
  const auto best = highest_version(compatible_versions(listed));
  if (!best) return std::unexpected(none_compatible());
  return best->to_string();
}

RegistryReply query_registry(const HostEnv& host, const ResolvedToolchain& chain,
                             const AdapterLimits& limits) {
  const auto run = run_npm(host, chain.node.path, chain.npm, registry_query_args(),
                           limits.registry_query, limits.timings);
  return registry_reply_of(run, host.home);
}

Result<std::vector<semver::Version>, AdapterPackageError> registry_compatible_versions(
    const HostEnv& host, const ResolvedToolchain& chain, const AdapterLimits& limits) {
  return compatible_versions_of_reply(query_registry(host, chain, limits));
}

Result<semver::Version, AdapterPackageError> best_registry_compatible_version(
    const HostEnv& host, const ResolvedToolchain& chain, const AdapterLimits& limits) {
  const auto compatible = TRY(registry_compatible_versions(host, chain, limits));
  auto best = highest_version(compatible);
  if (!best) return std::unexpected(std::string(kRegistryNoVersions));
  return *std::move(best);
}

Result<std::string, AdapterPackageError> npm_install_target(const HostEnv& host,
                                                            const ResolvedToolchain& chain,
                                                            const AdapterLimits& limits) {
  return install_target_of_reply(query_registry(host, chain, limits));
}

Result<void, AdapterPackageError> check_upgrade_target(const HostEnv& host,
                                                       const ResolvedToolchain& chain,
                                                       const semver::Version& target,
                                                       const AdapterLimits& limits) {
  const auto compatible = TRY(registry_compatible_versions(host, chain, limits));
  if (std::find(compatible.begin(), compatible.end(), target) == compatible.end()) {
    return std::unexpected(format_text(kRegistryTargetMissing, target.to_string()));
  }
  return {};
}

std::string adapter_install_argument(std::string_view target) {
  return fmt::format("{}@{}", kAdapterPackage, target);
}

asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> install_adapter_target(
    std::shared_ptr<ToolchainService> service, SharedResolvedToolchain chain, std::string target) {
  package_log.info(kLogInstallAdapter, {logging::field("target", target)});
  std::string package = adapter_install_argument(target);
  auto work = [host = service->host(), node = chain->node.path, npm = chain->npm, package,
               limits = service->adapter_limits()]() -> Result<void, ToolchainError> {
    const std::vector<std::string> args{"install", "--global", package};
    const auto run = run_npm(host, node, npm, args, limits.install, limits.timings);
    if (!run) return std::unexpected(message(format_text(kNpmStartFailed, run.error().message())));
    if (run->timed_out || run->exit_code != 0) {
      return std::unexpected(
          message(format_text(kNpmInstallFailed, package, stderr_summary(*run, host.home))));
    }
    return {};
  };
  // The service's lock is not held here: status requests go on during a long install.
  auto ran =
      co_await halvex_core::async::run_blocking(service->blocking_executor(), std::move(work));
  if (!ran) co_return std::unexpected(message(ran.error().display()));
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  co_return co_await service->resolved_for_write(true);
}

asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> install_adapter(
    std::shared_ptr<ToolchainService> service) {
  auto installing = co_await service->install_lock().lock();
  // Checked again under the install lock: a caller that waited behind another install finds the
  // adapter it installed and runs no npm of its own.
  auto chain = co_await service->resolved_for_write(false);
  if (!chain) co_return std::unexpected(std::move(chain.error()));
  if ((*chain)->adapter) co_return std::move(*chain);

  auto work = [host = service->host(), resolved = *chain, limits = service->adapter_limits()] {
    return npm_install_target(host, *resolved, limits);
  };
  auto target =
      co_await halvex_core::async::run_blocking(service->blocking_executor(), std::move(work));
  if (!target) co_return std::unexpected(message(target.error().display()));
  if (!*target) co_return std::unexpected(message(target->error().display()));
  co_return co_await install_adapter_target(service, *std::move(chain), **std::move(target));
}

asio::awaitable<Result<AdapterUpdateInfo, ToolchainError>> check_adapter_update(
    std::shared_ptr<ToolchainService> service) {
  auto chain = co_await service->resolved_for_write(true);
  if (!chain) co_return std::unexpected(std::move(chain.error()));
  const semver::Version current = (*chain)->adapter->version;

  auto work = [host = service->host(), resolved = *chain, limits = service->adapter_limits()] {
    return best_registry_compatible_version(host, *resolved, limits);
  };
  auto best =
      co_await halvex_core::async::run_blocking(service->blocking_executor(), std::move(work));
  if (!best) co_return std::unexpected(message(best.error().display()));
  if (!*best) co_return std::unexpected(message(best->error().display()));

  const semver::Version& target = **best;
  AdapterUpdateInfo info;
  info.current_version = current.to_string();
  info.target_version = target.to_string();
  info.update_available = target > current;
  info.compatible = adapter_compat_req().matches(current);
  co_return info;
}

asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> upgrade_adapter(
    std::shared_ptr<ToolchainService> service, std::string target_version) {
  // Only a version that parsed strictly and lies in the range ever reaches npm, in its canonical
  // text: nothing of the page's own text goes into npm's arguments.
  auto parsed = semver::parse(target_version);
  if (!parsed)
    co_return std::unexpected(message(format_text(kTargetVersionInvalid, parsed.error())));
  const semver::Version target = *std::move(parsed);
  if (!adapter_compat_req().matches(target)) {
    co_return std::unexpected(
        message(format_text(kTargetVersionOutOfRange, target.to_string(), kAdapterCompatRange)));
  }

  auto installing = co_await service->install_lock().lock();
  auto chain = co_await service->resolved_for_write(true);
  if (!chain) co_return std::unexpected(std::move(chain.error()));

  auto work = [host = service->host(), resolved = *chain, target,
               limits = service->adapter_limits()] {
    return check_upgrade_target(host, *resolved, target, limits);
  };
  auto listed =
      co_await halvex_core::async::run_blocking(service->blocking_executor(), std::move(work));
  if (!listed) co_return std::unexpected(message(listed.error().display()));
  if (!*listed) co_return std::unexpected(message(listed->error().display()));
  co_return co_await install_adapter_target(service, *std::move(chain), target.to_string());
}

}  // namespace halvex_lib::toolchain
