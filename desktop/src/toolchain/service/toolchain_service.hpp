#pragma once
// ToolchainService: the one owner of the toolchain document in memory and of the last toolchain
// status. It answers status requests from a cache while the validated files stay unchanged,
// resolves again when they change or when a fresh check is forced, saves what a resolution
// records, hands the validated chain to the commands that run npm or the adapter, and applies the
// user's manual paths and their reset. Its state sits behind one async lock held across a whole
// resolution, so resolutions never overlap; the blocking parts (resolutions, validations, saves)
// run on the pool for blocking work while the calling task waits suspended.

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/awaitable.hpp"
#include "async/blocking.hpp"
#include "base/result.hpp"
#include "storage/environment.hpp"
#include "toolchain/adapter_limits.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/model/tool_kind.hpp"
#include "toolchain/resolve.hpp"
#include "toolchain/service/fingerprint.hpp"
#include "toolchain/service/toolchain_error.hpp"
#include "toolchain/store.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/reason.hpp"
#include "toolchain/validate/validators.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// Log texts and error texts of the service ({} filled with the failure's text).
inline constexpr std::string_view kLogStoreLoadFailed =
    "toolchain.json 读取失败，按默认配置继续: {}";
inline constexpr std::string_view kLogResolveTaskFailed = "工具链解析任务失败: {}";
inline constexpr std::string_view kLogStoreSaveFailed = "toolchain.json 写入失败（保留内存态）: {}";
inline constexpr std::string_view kStoreProtected = "工具链配置处于只读保护状态";
inline constexpr std::string_view kNeedsNodeFirst = "需要先就绪 Node.js（{}）";
inline constexpr std::string_view kPathUnresolvable = "无法解析路径: {}";
inline constexpr std::string_view kValidationFailed = "验证失败";

// One complete check for the service's document, load warning and protection flag (blocking).
using Resolver =
    std::function<ResolveOutcome(const ToolchainDocument& document,
                                 const std::optional<std::string>& warning, bool store_invalid)>;

// The clock of request and computation times: monotonic, so a step of the wall clock can neither
// make a forced request reuse an old result nor refuse a fresh one.
using ServiceClock = std::chrono::steady_clock;

// What the service is built from. Tests replace the resolver, the clock and the data home.
struct ToolchainServiceOptions {
  // The pool for blocking work.
  asio::any_io_executor blocking;
  // The environment snapshot that validations run their children with.
  HostEnv host;
  // How long each validation run may take, and how it waits.
  ValidationLimits limits;
  // The directory of toolchain.json, or why it cannot be known (loading then fails with that
  // text, and so does every save).
  Result<std::filesystem::path, StoreError> data_home;
  // Empty: `resolve` over `host` with the common directories and `limits`.
  Resolver resolver;
  // Empty: ServiceClock::now.
  std::function<ServiceClock::time_point()> clock;
  // How long the adapter package's npm runs and the adapter's commands may take.
  AdapterLimits adapter_limits;
};

class ToolchainService {
 public:
  // Loads the store; a load that fails outright is logged at WARN and the service starts from
  // the default document under protection, the failure's text as its warning. The cache starts
  // empty. Never fails.
  [[nodiscard]] static std::shared_ptr<ToolchainService> create(ToolchainServiceOptions options);

  ToolchainService(const ToolchainService&) = delete;
  ToolchainService& operator=(const ToolchainService&) = delete;

  // The current status. Unforced: the cached one while the chain's files are unchanged. Forced:
  // the result of a resolution that finished after the request was made, shared with every
  // request that waited for it. Never fails: a resolution task that fails gives (and caches) the
  // "checking" status.
  asio::awaitable<ToolchainStatus> status(bool force);

  // A forced check's chain: StoreInvalid (its summary) while protected; NotReady (its status)
  // without a chain, or without an adapter when one is required. The chain comes from the same
  // resolution as the status, so an edit in between cannot fail a ready toolchain.
  asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>> resolved_for_write(
      bool require_adapter);

  // StoreInvalid (the load warning, or "工具链配置处于只读保护状态") while protected.
  asio::awaitable<Result<void, ToolchainError>> ensure_store_writable();

  // Runs the check of a picked file on the pool: why it is refused, or nothing when it passes;
  // Message when the task itself failed. npm and the adapter are run under `node`.
  asio::awaitable<Result<std::optional<Reason>, ToolchainError>> validate_candidate(
      ToolKind kind, std::filesystem::path path, std::optional<ValidatedNode> node);

  // Sets the given overrides (absent ones keep theirs), each checked for shape first; manual mode
  // when any override is then present; saves; a forced status. A given kind that is not ready
  // then fails with OverrideInvalid carrying its first issue, the overrides staying saved.
  asio::awaitable<Result<ToolchainStatus, ToolchainError>> set_overrides(ToolchainOverrides patch);

  // Clears every override and selection, automatic mode, protection lifted; saves; a forced
  // status. The way out of a protected store.
  asio::awaitable<Result<ToolchainStatus, ToolchainError>> reset_overrides();

  // Makes a file the user picked the override of its kind once it validates (npm and the adapter
  // under the current Node.js); saves; a forced status.
  asio::awaitable<Result<ToolchainStatus, ToolchainError>> select_executable(
      ToolKind kind, std::filesystem::path path);

  // What the adapter steps built on this service run their children with.
  const asio::any_io_executor& blocking_executor() const { return m_blocking; }
  const HostEnv& host() const { return *m_host; }
  const ValidationLimits& limits() const { return m_limits; }
  const AdapterLimits& adapter_limits() const { return m_adapter_limits; }
  // Held around each global npm install of the adapter (with the check just before it), apart
  // from the service's lock so that status requests go on meanwhile: two installs into one npm
  // prefix at once would race on its directories.
  halvex_core::async::AsyncMutex& install_lock() { return m_install_mutex; }

 private:
  struct Cached {
    ToolchainStatus status;
    std::vector<Fingerprint> fingerprints;
    ServiceClock::time_point computed_at;
    SharedResolvedToolchain resolved;
  };

  // Guarded by m_mutex.
  struct State {
    ToolchainDocument document;
    std::optional<std::string> warning;
    bool store_invalid = false;
    std::optional<Cached> cached;
  };

  // A status and the chain of the same resolution.
  struct Checked {
    ToolchainStatus status;
    SharedResolvedToolchain resolved;
  };

  using Change = std::function<void(ToolchainDocument&)>;

  explicit ToolchainService(ToolchainServiceOptions options);

  asio::awaitable<Checked> check(bool force);
  // Resolves, saves what it recorded and replaces the cache; the caller holds the lock.
  asio::awaitable<Checked> resolve_locked();
  asio::awaitable<Result<void, StoreError>> save_document(ToolchainDocument document);
  // Changes a copy of the document, saves it and installs it, all under the lock.
  asio::awaitable<Result<void, ToolchainError>> edit(Change change, bool lifts_protection);

  const asio::any_io_executor m_blocking;
  const std::shared_ptr<const HostEnv> m_host;
  const ValidationLimits m_limits;
  const Result<std::filesystem::path, StoreError> m_data_home;
  const std::shared_ptr<const Resolver> m_resolver;
  const std::function<ServiceClock::time_point()> m_clock;
  const AdapterLimits m_adapter_limits;

  halvex_core::async::AsyncMutex m_mutex;
  halvex_core::async::AsyncMutex m_install_mutex;
  State m_state;
};

// The service as the program runs it: the process's environment, the data home of `environment`
// (its error text when there is none), the program's validation limits and `resolve`.
[[nodiscard]] std::shared_ptr<ToolchainService> make_toolchain_service(
    const storage::Environment& environment, asio::any_io_executor blocking);

}  // namespace halvex_lib::toolchain
