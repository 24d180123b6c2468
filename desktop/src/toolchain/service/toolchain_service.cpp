#include "toolchain/service/toolchain_service.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/result.hpp"
#include "base/text_error.hpp"
#include "logging/logging.hpp"
#include "storage/data_home.hpp"
#include "storage/storage_error.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/store.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;

constexpr halvex_core::logging::Logger log{"halvex_lib::toolchain"};

Resolver default_resolver(const HostEnv& host, const ValidationLimits& limits) {
  ResolveEnv env;
  env.discovery.host = host;
  env.limits = limits;
  return [env = std::move(env)](const ToolchainDocument& document,
                                const std::optional<std::string>& warning, bool store_invalid) {
    return resolve(document, warning, store_invalid, env);
  };
}

// Why a picked file has no absolute path: the reason the refusal of the pick gives.
using UnresolvablePath = halvex_core::base::TextError<struct PickedPathArea>;

// The picked file absolute with its links resolved, or why not.
Result<fs::path, UnresolvablePath> canonicalize(const fs::path& path) {
  // The system call would stop reading the path at the NUL and resolve another file.
  if (path.native().find('\0') != std::string::npos) {
    return std::unexpected(std::string(kReasonFileMissing));
  }
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error)
    return std::unexpected(
        format_text(kPathUnresolvable, storage::OsError::from_error_code(error).display()));
  return canonical;
}

bool is_ready(const ToolchainStatus& status, ToolKind kind) {
  switch (kind) {
    case ToolKind::Node:
      return status.node && status.node->state == ToolchainState::Ready;
    case ToolKind::Npm:
      return status.npm && status.npm->state == ToolchainState::Ready;
    case ToolKind::Adapter:
      return status.adapter && status.adapter->state == ToolchainState::Ready;
  }
  return false;
}

std::string first_issue_of(const ToolchainStatus& status, ToolKind kind) {
  for (const auto& item : status.issues) {
    if (item.tool == kind) return item.message;
  }
  return std::string(kValidationFailed);
}

}  // namespace

ToolchainService::ToolchainService(ToolchainServiceOptions options)
    : m_blocking(std::move(options.blocking)),
      m_host(std::make_shared<const HostEnv>(std::move(options.host))),
      m_limits(options.limits),
      m_data_home(std::move(options.data_home)),
      m_resolver(std::make_shared<const Resolver>(
          options.resolver ? std::move(options.resolver) : default_resolver(*m_host, m_limits))),
      m_clock(options.clock ? std::move(options.clock) : [] { return ServiceClock::now(); }),
      m_adapter_limits(options.adapter_limits) {}

std::shared_ptr<ToolchainService> ToolchainService::create(ToolchainServiceOptions options) {
  std::shared_ptr<ToolchainService> service(new ToolchainService(std::move(options)));
  State& state = service->m_state;
  auto loaded = service->m_data_home ? load(*service->m_data_home)
                                     : std::unexpected(service->m_data_home.error());
  if (loaded) {
    state.document = std::move(loaded->document);
    state.warning = std::move(loaded->warning);
    state.store_invalid = loaded->store_invalid;
  } else {
    log.warn(format_text(kLogStoreLoadFailed, loaded.error()));
    state.document = ToolchainDocument{};
    state.warning = std::move(loaded.error()).display();
    state.store_invalid = true;
  }
  return service;
}

asio::awaitable<ToolchainStatus> ToolchainService::status(bool force) {
  Checked checked = co_await check(force);
  co_return std::move(checked.status);
}

asio::awaitable<ToolchainService::Checked> ToolchainService::check(bool force) {
  // Taken before waiting for the lock: a forced request that waited behind another task's
  // resolution shares that result instead of starting another one.
  const ServiceClock::time_point requested = m_clock();
  auto guard = co_await m_mutex.lock();
  if (m_state.cached) {
    const Cached& cached = *m_state.cached;
    const bool reusable =
        force ? cached.computed_at >= requested : fingerprints_match(cached.fingerprints);
    if (reusable) {
      Checked shared{cached.status, cached.resolved};
      co_return shared;
    }
  }
  co_return co_await resolve_locked();
}

asio::awaitable<ToolchainService::Checked> ToolchainService::resolve_locked() {
  auto work = [resolver = m_resolver, document = m_state.document, warning = m_state.warning,
               store_invalid = m_state.store_invalid] {
    return (*resolver)(document, warning, store_invalid);
  };
  auto ran = co_await halvex_core::async::run_blocking(m_blocking, std::move(work));
  ResolveOutcome outcome;
  if (ran) {
    outcome = *std::move(ran);
  } else {
    log.error(format_text(kLogResolveTaskFailed, ran.error()));
    outcome = emergency_outcome(ran.error().display());
  }

  // While protected the file is not this program's to overwrite, and memory keeps the loaded
  // document so that both stay as they were.
  if (outcome.document && !m_state.store_invalid) {
    auto saved = co_await save_document(*outcome.document);
    if (saved) {
      m_state.document = *std::move(outcome.document);
    } else {
      log.warn(format_text(kLogStoreSaveFailed, saved.error()));
    }
  }

  Cached cached;
  cached.status = outcome.status;
  cached.fingerprints = fingerprints_of(outcome.resolved.get());
  cached.computed_at = m_clock();
  cached.resolved = outcome.resolved;
  m_state.cached = std::move(cached);
  Checked fresh{std::move(outcome.status), std::move(outcome.resolved)};
  co_return fresh;
}

asio::awaitable<Result<void, StoreError>> ToolchainService::save_document(
    ToolchainDocument document) {
  if (!m_data_home) co_return std::unexpected(m_data_home.error());
  auto work = [data_home = *m_data_home, document = std::move(document)] {
    return save(data_home, document);
  };
  auto ran = co_await halvex_core::async::run_blocking(m_blocking, std::move(work));
  if (!ran) co_return std::unexpected(ran.error().display());
  co_return *std::move(ran);
}

asio::awaitable<Result<void, ToolchainError>> ToolchainService::edit(Change change,
                                                                     bool lifts_protection) {
  // Held from the copy to the install: a resolution that took the old document meanwhile would
  // save it (without this edit) after this edit's save, and file and memory would part.
  auto guard = co_await m_mutex.lock();
  ToolchainDocument next = m_state.document;
  change(next);
  auto saved = co_await save_document(next);
  if (!saved)
    co_return std::unexpected(ToolchainError::message(std::move(saved.error()).display()));
  m_state.document = std::move(next);
  m_state.warning.reset();
  m_state.cached.reset();
  if (lifts_protection) m_state.store_invalid = false;
  co_return Result<void, ToolchainError>();
}

asio::awaitable<Result<SharedResolvedToolchain, ToolchainError>>
ToolchainService::resolved_for_write(bool require_adapter) {
  Checked checked = co_await check(true);
  if (checked.status.state == ToolchainState::StoreInvalid) {
    co_return std::unexpected(ToolchainError::store_invalid(std::move(checked.status.summary)));
  }
  if (!checked.resolved || (require_adapter && !checked.resolved->adapter)) {
    co_return std::unexpected(ToolchainError::not_ready(std::move(checked.status)));
  }
  co_return std::move(checked.resolved);
}

asio::awaitable<Result<void, ToolchainError>> ToolchainService::ensure_store_writable() {
  auto guard = co_await m_mutex.lock();
  if (!m_state.store_invalid) co_return Result<void, ToolchainError>();
  co_return std::unexpected(
      ToolchainError::store_invalid(m_state.warning.value_or(std::string(kStoreProtected))));
}

asio::awaitable<Result<std::optional<Reason>, ToolchainError>> ToolchainService::validate_candidate(
    ToolKind kind, fs::path path, std::optional<ValidatedNode> node) {
  auto work = [host = m_host, limits = m_limits, kind, path = std::move(path),
               node_path = node ? node->path : fs::path()]() -> std::optional<Reason> {
    auto valid = validate_candidate_blocking(*host, kind, path, node_path, limits);
    if (valid) return std::nullopt;
    return std::move(valid.error());
  };
  auto ran = co_await halvex_core::async::run_blocking(m_blocking, std::move(work));
  if (!ran) co_return std::unexpected(ToolchainError::message(ran.error().display()));
  co_return *std::move(ran);
}

asio::awaitable<Result<ToolchainStatus, ToolchainError>> ToolchainService::set_overrides(
    ToolchainOverrides patch) {
  auto writable = co_await ensure_store_writable();
  if (!writable) co_return std::unexpected(std::move(writable.error()));

  std::vector<std::pair<ToolKind, std::string>> listed;
  for (const ToolKind kind : kToolKinds) {
    if (const auto& path = patch.get(kind)) listed.emplace_back(kind, *path);
  }
  for (const auto& [kind, text] : listed) {
    if (auto shape = check_path_shape(fs::path(text)); !shape) {
      co_return std::unexpected(ToolchainError::override_invalid(text, shape.error().text, kind));
    }
  }

  Change change = [listed](ToolchainDocument& document) {
    for (const auto& [kind, text] : listed) document.overrides.set(kind, text);
    const auto& overrides = document.overrides;
    if (overrides.node || overrides.npm || overrides.adapter) {
      document.mode = ToolchainMode::Manual;
    }
  };
  auto edited = co_await edit(std::move(change), false);
  if (!edited) co_return std::unexpected(std::move(edited.error()));

  ToolchainStatus fresh = co_await status(true);
  for (const auto& [kind, text] : listed) {
    if (!is_ready(fresh, kind)) {
      co_return std::unexpected(
          ToolchainError::override_invalid(text, first_issue_of(fresh, kind), kind));
    }
  }
  co_return fresh;
}

asio::awaitable<Result<ToolchainStatus, ToolchainError>> ToolchainService::reset_overrides() {
  Change change = [](ToolchainDocument& document) {
    document.overrides = ToolchainOverrides{};
    document.selected = SelectedToolchain{};
    document.mode = ToolchainMode::Auto;
  };
  auto edited = co_await edit(std::move(change), true);
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  ToolchainStatus fresh = co_await status(true);
  co_return fresh;
}

asio::awaitable<Result<ToolchainStatus, ToolchainError>> ToolchainService::select_executable(
    ToolKind kind, fs::path path) {
  auto writable = co_await ensure_store_writable();
  if (!writable) co_return std::unexpected(std::move(writable.error()));

  const auto canonical = canonicalize(path);
  if (!canonical) {
    co_return std::unexpected(
        ToolchainError::override_invalid(display_path(path), canonical.error().display(), kind));
  }
  const std::string shown = display_path(*canonical);

  std::optional<ValidatedNode> node;
  if (kind != ToolKind::Node) {
    auto chain = co_await resolved_for_write(false);
    if (!chain) {
      ToolchainError& error = chain.error();
      if (const auto* not_ready = std::get_if<ToolchainError::NotReady>(&error.kind)) {
        co_return std::unexpected(ToolchainError::override_invalid(
            shown, format_text(kNeedsNodeFirst, not_ready->status.summary), kind));
      }
      co_return std::unexpected(std::move(error));
    }
    node = (*chain)->node;
  }

  auto reason = co_await validate_candidate(kind, *canonical, node);
  if (!reason) co_return std::unexpected(std::move(reason.error()));
  if (*reason) {
    co_return std::unexpected(ToolchainError::override_invalid(shown, (*reason)->text, kind));
  }

  Change change = [kind, text = canonical->native()](ToolchainDocument& document) {
    document.overrides.set(kind, text);
    document.mode = ToolchainMode::Manual;
  };
  auto edited = co_await edit(std::move(change), false);
  if (!edited) co_return std::unexpected(std::move(edited.error()));
  ToolchainStatus fresh = co_await status(true);
  co_return fresh;
}

std::shared_ptr<ToolchainService> make_toolchain_service(const storage::Environment& environment,
                                                         asio::any_io_executor blocking) {
  ToolchainServiceOptions options;
  options.blocking = std::move(blocking);
  options.host = HostEnv::from_process();
  if (auto home = storage::halvex_home(environment)) {
    options.data_home = *std::move(home);
  } else {
    options.data_home = std::unexpected(home.error().display());
  }
  return ToolchainService::create(std::move(options));
}

}  // namespace halvex_lib::toolchain
