#pragma once
// Trusting a candidate only after it has run and answered as expected: one validator per tool
// kind, the check of a path the user picked, the shape check of a typed path, and the root of a
// Node.js installation. The validators block (each starts at most two children, one after the
// other, through run_captured) and run on the pool for blocking work; they keep no state.

#include <chrono>
#include <filesystem>

#include "base/result.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/model/tool_kind.hpp"
#include "toolchain/runner.hpp"
#include "toolchain/semver.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/captured.hpp"
#include "toolchain/validate/reason.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// How long each validation run may take, and how it waits (tests shorten both; the reason for a
// time-out always names the program's 15 s).
struct ValidationLimits {
  std::chrono::milliseconds timeout = kVersionCheckTimeout;
  RunTimings timings;
};

// `node --version`: the version it prints (its size is not judged here).
[[nodiscard]] Result<semver::Version, Reason> validate_node_candidate(
    const HostEnv& host, const std::filesystem::path& node, const ValidationLimits& limits = {});

// npm for the Node.js at `node`. The candidate resolved through links decides the mode: a ".js"
// script runs under `node` (cli); a ".cmd"/".bat" shim whose script exists runs that script under
// `node`; anything else runs directly (launcher). Asks for the version, then the global prefix.
// The result's source is empty.
[[nodiscard]] Result<ValidatedNpm, Reason> validate_npm_candidate(
    const HostEnv& host, const std::filesystem::path& node, const std::filesystem::path& candidate,
    const ValidationLimits& limits = {});

// `node <script> version --json` must answer one JSON object with `ok` true, the package name and
// a version within the supported range (refused as ReasonKind::OutOfRange otherwise). The result
// holds the script path unchanged, an empty source and no launcher.
[[nodiscard]] Result<ValidatedAdapter, Reason> validate_adapter_script(
    const HostEnv& host, const std::filesystem::path& node, const std::filesystem::path& script,
    const ValidationLimits& limits = {});

// A path the user picked in a file dialog: a Node.js must also be 20 or later; npm and the
// adapter are validated under `node`, the Node.js of the current chain (unused for Node.js).
[[nodiscard]] Result<void, Reason> validate_candidate_blocking(const HostEnv& host, ToolKind kind,
                                                               const std::filesystem::path& path,
                                                               const std::filesystem::path& node,
                                                               const ValidationLimits& limits = {});

// A path typed into the overrides: absolute, and an existing regular file after links.
[[nodiscard]] Result<void, Reason> check_path_shape(const std::filesystem::path& path);

// The installation a node executable belongs to: the grandparent of the path resolved through
// links (/usr/local for /usr/local/bin/node; "/" for "/node").
[[nodiscard]] std::filesystem::path node_install_root(const std::filesystem::path& node);

}  // namespace halvex_lib::toolchain
