#pragma once
// The adapter package on the npm registry: which of its versions exist (asked through the
// validated npm, never by contacting the registry directly), which of them this application
// supports, and the global npm install of one of them followed by a check that must now find the
// adapter. The registry operations block and run on the pool for blocking work; the service steps
// at the end are tasks that hand them to that pool.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "async/awaitable.hpp"
#include "base/result.hpp"
#include "base/text_error.hpp"
#include "toolchain/adapter_limits.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/semver.hpp"
#include "toolchain/service/toolchain_error.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

namespace asio = boost::asio;

// A registry reply or an npm step of the adapter install that failed, with the text the user sees.
using AdapterPackageError = halvex_core::base::TextError<struct AdapterPackageArea>;

class ToolchainService;

inline constexpr std::string_view kAdapterPackage = "@halvex/adapter";

// Error texts ("{}" filled with the system's message, the standard-error summary, the reader's
// message, the range or a version, the package name with its version or range).
inline constexpr std::string_view kNpmStartFailed = "npm 无法启动: {}";
inline constexpr std::string_view kRegistryQueryFailed = "registry 版本查询失败: {}";
inline constexpr std::string_view kRegistryInvalidJson = "registry 返回无效 JSON: {}";
inline constexpr std::string_view kRegistryNotArray = "registry 版本响应不是数组";
inline constexpr std::string_view kRegistryNoneCompatible = "registry 中没有满足兼容范围 {} 的版本";
inline constexpr std::string_view kRegistryNoVersions = "registry 中没有兼容版本";
inline constexpr std::string_view kRegistryTargetMissing = "registry 中不存在目标兼容版本 {}";
inline constexpr std::string_view kNpmInstallFailed = "npm install --global {} 失败: {}";
inline constexpr std::string_view kTargetVersionInvalid = "目标版本无效: {}";
inline constexpr std::string_view kTargetVersionOutOfRange = "目标版本 {} 不在兼容范围 {} 内";
// Log texts.
inline constexpr std::string_view kLogRegistryFallback =
    "registry 版本查询失败（{}），退回兼容范围安装";
inline constexpr std::string_view kLogInstallAdapter = "install.adapter";

// Why the registry query gave no JSON reply.
struct RegistryQueryError {
  enum class Kind {
    StartFailed,  // npm could not be started: the system's message
    Failed,       // time-out or an exit code other than 0: the standard-error summary
    InvalidJson,  // the output is no JSON document: the reader's message
  };
  Kind kind = Kind::Failed;
  std::string detail;
  // The standard-error summary of the run (also for an invalid reply); empty when none started.
  std::string stderr_summary;

  friend bool operator==(const RegistryQueryError&, const RegistryQueryError&) = default;
};

using RegistryReply = Result<nlohmann::json, RegistryQueryError>;

// The registry query's arguments: view @halvex/adapter versions --json.
[[nodiscard]] std::vector<std::string> registry_query_args();

// What one run of the query gives: the trimmed standard output read as one JSON document
// (depth-bounded), or why not. `home` is masked in the standard-error summary.
[[nodiscard]] RegistryReply registry_reply_of(const Result<Captured, std::error_code>& run,
                                              const std::optional<std::filesystem::path>& home);

// The versions a reply lists, in its order: every string element that parses strictly; other
// elements are skipped. A single string is a list of one (older npm prints a package's only
// version that way). Any other reply lists nothing: absent.
[[nodiscard]] std::optional<std::vector<semver::Version>> listed_versions(
    const nlohmann::json& reply);

// The versions of `listed` within the supported range, in their order.
[[nodiscard]] std::vector<semver::Version> compatible_versions(
    const std::vector<semver::Version>& listed);

// The highest version by the total order (build metadata last); nothing for an empty list.
[[nodiscard]] std::optional<semver::Version> highest_version(
    const std::vector<semver::Version>& versions);

// From a reply: the compatible versions (never empty), or the error text.
[[nodiscard]] Result<std::vector<semver::Version>, AdapterPackageError>
compatible_versions_of_reply(const RegistryReply& reply);

// From a reply: the target of a first install. A failed or invalid query falls back to the
// range text (WARN logged) so that npm chooses; npm that cannot start is an error.
[[nodiscard]] Result<std::string, AdapterPackageError> install_target_of_reply(
    const RegistryReply& reply);

// Blocking operations over the validated chain (its Node.js and npm).
[[nodiscard]] RegistryReply query_registry(const HostEnv& host, const ResolvedToolchain& chain,
                                           const AdapterLimits& limits);
[[nodiscard]] Result<std::vector<semver::Version>, AdapterPackageError>
registry_compatible_versions(const HostEnv& host, const ResolvedToolchain& chain,
                             const AdapterLimits& limits);
[[nodiscard]] Result<semver::Version, AdapterPackageError> best_registry_compatible_version(
    const HostEnv& host, const ResolvedToolchain& chain, const AdapterLimits& limits);
[[nodiscard]] Result<std::string, AdapterPackageError> npm_install_target(
    const HostEnv& host, const ResolvedToolchain& chain, const AdapterLimits& limits);
// The requested version must be listed by the registry, equal in all five parts.
[[nodiscard]] Result<void, AdapterPackageError> check_upgrade_target(const HostEnv& host,
                                                                     const ResolvedToolchain& chain,
                                                                     const semver::Version& target,
                                                                     const AdapterLimits& limits);

// "@halvex/adapter@{target}": one argument for npm, a range's blank included.
[[nodiscard]] std::string adapter_install_argument(std::string_view target);

// Installs the package at `target` (a canonical version or the range text) globally with the
// chain's npm, outside the service's lock, then runs a forced check that must find the adapter:
// the new chain, or Message (npm failed), StoreInvalid or NotReady (adapter still not valid; the
// package stays installed). Callers hold the service's install lock.
asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> install_adapter_target(
    std::shared_ptr<ToolchainService> service, SharedResolvedToolchain chain, std::string target);

// The chain with an adapter: under the install lock, a forced check; when it already holds an
// adapter (another install finished meanwhile) that chain, else the install of the best
// registry version (or the range).
asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> install_adapter(
    std::shared_ptr<ToolchainService> service);

// The installed adapter's version against the best registry version.
asio::awaitable<Result<AdapterUpdateInfo, ToolchainError>> check_adapter_update(
    std::shared_ptr<ToolchainService> service);

// Installs the requested version: parsed strictly and tested against the range before any
// process starts, then (under the install lock) checked against the registry's list. The new
// chain.
asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> upgrade_adapter(
    std::shared_ptr<ToolchainService> service, std::string target_version);

}  // namespace halvex_lib::toolchain
