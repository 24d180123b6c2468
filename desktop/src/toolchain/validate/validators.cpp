#include "toolchain/validate/validators.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "json/strict_reader.hpp"
#include "toolchain/discovery/cmd_shim.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/unix/paths.hpp"
#include "toolchain/unix/text.hpp"
#include "toolchain/validate/output_text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;

template <class... Args>
Reason failed(std::string_view format, Args&&... args) {
  return Reason::failed(fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
}

// A finished run that did not time out always has its exit code; -1 stands in otherwise.
int exit_code(const Captured& captured) {
  return captured.exit_code.value_or(-1);
}

Result<Captured, std::error_code> run(const HostEnv& host, const fs::path& program,
                                      std::vector<std::string> args,
                                      const ValidationLimits& limits) {
  Command command = clean_command(program, host);
  command.args = std::move(args);
  return run_captured(command, limits.timeout, kCaptureCap, limits.timings);
}

struct NpmMode {
  std::optional<fs::path> cli;
  std::optional<fs::path> launcher;
};

NpmMode npm_mode(const fs::path& candidate) {
  const fs::path resolved = canonical_path(candidate).value_or(candidate);
  const auto extension = resolved.extension().native();
  if (extension == ".js") return {resolved, std::nullopt};
  if (extension == ".cmd" || extension == ".bat") {
    const auto text = halvex_core::base::read_regular_file(resolved, discovery::kCmdShimFileCap);
    const auto dir = parent_of(resolved);
    if (text && is_valid_utf8(*text) && dir) {
      if (auto script = discovery::parse_cmd_shim_target(*text, *dir);
          script && is_existing_file(*script)) {
        return {fs::path(*std::move(script)), std::nullopt};
      }
    }
  }
  return {std::nullopt, resolved};
}

// One npm query in the chosen mode; a start failure is already the reason.
Result<Captured, Reason> run_npm_query(const HostEnv& host, const fs::path& node,
                                       const NpmMode& mode, std::vector<std::string> args,
                                       const ValidationLimits& limits) {
  if (mode.cli) {
    auto captured = run_npm_cli(host, node, *mode.cli, args, limits.timeout, limits.timings);
    if (!captured) return std::unexpected(Reason::failed(std::move(captured.error()).display()));
    return *std::move(captured);
  }
  auto captured = run(host, *mode.launcher, std::move(args), limits);
  if (!captured) {
    return std::unexpected(failed(kReasonNpmLauncherStartFailed, captured.error().message()));
  }
  return *std::move(captured);
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Result<semver::Version, Reason> adapter_version(std::string_view reply) {
  // Depth-bounded and strict about trailing text: a log line before or after the reply fails.
  halvex_core::json::StrictReader reader(reply);
  const nlohmann::json document = reader.read_any();
  if (auto done = reader.finish(); !done) {
    return std::unexpected(failed(kReasonJsonInvalid, done.error().message()));
  }
  const auto* ok = member(document, "ok");
  if (ok == nullptr || !ok->is_boolean() || !ok->get<bool>()) {
    return std::unexpected(Reason::failed(std::string(kReasonNotOk)));
  }
  const auto* data = member(document, "data");
  const auto* name = data != nullptr ? member(*data, "name") : nullptr;
  const std::string name_text =
      name != nullptr && name->is_string() ? name->get<std::string>() : "";
  if (name_text != kAdapterPackageName) {
    return std::unexpected(failed(kReasonWrongPackage, name_text));
  }
  const auto* version_text = member(*data, "version");
  if (version_text == nullptr || !version_text->is_string()) {
    return std::unexpected(Reason::failed(std::string(kReasonNoVersionField)));
  }
  auto version = semver::parse(version_text->get<std::string>());
  if (!version) return std::unexpected(failed(kReasonBadVersion, version.error()));
  if (!adapter_compat_req().matches(*version)) {
    return std::unexpected(Reason::out_of_range(fmt::format(
        fmt::runtime(kReasonAdapterOutOfRange), version->to_string(), kAdapterCompatRange)));
  }
  return *std::move(version);
}

}  // namespace

Result<semver::Version, Reason> validate_node_candidate(const HostEnv& host, const fs::path& node,
                                                        const ValidationLimits& limits) {
  const auto captured = run(host, node, {"--version"}, limits);
  if (!captured) return std::unexpected(failed(kReasonStartFailed, captured.error().message()));
  if (captured->timed_out) return std::unexpected(failed(kReasonTimedOut));
  if (exit_code(*captured) != 0) {
    return std::unexpected(failed(kReasonExitCode, exit_code(*captured)));
  }
  auto version = parse_version_output(captured->stdout_text());
  if (!version) return std::unexpected(failed(kReasonNotAVersion));
  return *std::move(version);
}

Result<ValidatedNpm, Reason> validate_npm_candidate(const HostEnv& host, const fs::path& node,
                                                    const fs::path& candidate,
                                                    const ValidationLimits& limits) {
  const NpmMode mode = npm_mode(candidate);

  const Captured version_run = TRY(run_npm_query(host, node, mode, {"--version"}, limits));
  if (version_run.timed_out) return std::unexpected(failed(kReasonTimedOut));
  if (exit_code(version_run) != 0) {
    return std::unexpected(failed(kReasonNpmVersionExit, exit_code(version_run)));
  }
  auto version = parse_version_output(version_run.stdout_text());
  if (!version) return std::unexpected(failed(kReasonNpmVersionInvalid));

  std::vector<std::string> prefix_query{"prefix", "--global"};
  const Captured prefix_run = TRY(run_npm_query(host, node, mode, std::move(prefix_query), limits));
  const std::string prefix_text = prefix_run.stdout_text();
  const std::string_view prefix = trim_white_space(prefix_text);
  if (prefix_run.timed_out || prefix.empty() || exit_code(prefix_run) != 0) {
    return std::unexpected(failed(kReasonNpmNoPrefix));
  }

  ValidatedNpm npm;
  npm.prefix = fs::path(std::string(prefix));
  npm.cli = mode.cli;
  npm.launcher = mode.launcher;
  npm.version = *std::move(version);
  if (mode.cli) {
    const fs::path cli = canonical_path(*mode.cli).value_or(*mode.cli);
    npm.cli_outside_node_tree = !starts_with_components(cli, node_install_root(node));
  }
  return npm;
}

Result<ValidatedAdapter, Reason> validate_adapter_script(const HostEnv& host, const fs::path& node,
                                                         const fs::path& script,
                                                         const ValidationLimits& limits) {
  if (!is_existing_file(script)) return std::unexpected(failed(kReasonFileMissing));
  const auto captured =
      run_adapter(host, node, script, {"version", "--json"}, limits.timeout, limits.timings);
  if (!captured) return std::unexpected(failed(kReasonStartFailed, captured.error().message()));
  if (captured->timed_out) return std::unexpected(failed(kReasonTimedOut));
  if (exit_code(*captured) != 0) {
    return std::unexpected(failed(kReasonExitCode, exit_code(*captured)));
  }
  const std::string reply = captured->stdout_text();
  ValidatedAdapter adapter;
  adapter.script = script;
  adapter.version = TRY(adapter_version(trim_white_space(reply)));
  return adapter;
}

Result<void, Reason> validate_candidate_blocking(const HostEnv& host, ToolKind kind,
                                                 const fs::path& path, const fs::path& node,
                                                 const ValidationLimits& limits) {
  switch (kind) {
    case ToolKind::Node: {
      const auto version = TRY(validate_node_candidate(host, path, limits));
      if (version.major < kMinNodeMajor) {
        return std::unexpected(failed(kReasonNodeTooOld, version.to_string()));
      }
      return {};
    }
    case ToolKind::Npm: {
      TRY(validate_npm_candidate(host, node, path, limits));
      return {};
    }
    case ToolKind::Adapter: {
      TRY(validate_adapter_script(host, node, path, limits));
      return {};
    }
  }
  return {};
}

Result<void, Reason> check_path_shape(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(failed(kReasonNotAbsolute));
  if (!is_existing_file(path)) return std::unexpected(failed(kReasonFileMissing));
  return {};
}

fs::path node_install_root(const fs::path& node) {
  const fs::path resolved = canonical_path(node).value_or(node);
  const auto bin = parent_of(resolved);
  if (!bin) return resolved;
  const auto root = parent_of(*bin);
  if (!root) return *bin;
  return *root;
}

}  // namespace halvex_lib::toolchain
