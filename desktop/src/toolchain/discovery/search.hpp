#pragma once
// Where Node.js, npm and the adapter may be installed on this machine: PATH, the version managers
// (nvm, fnm, Volta, asdf, mise), five fixed system directories, the npm that belongs to a
// Node.js and npm's global prefix. Only reads the environment snapshot and the file system
// (listings, metadata, nvm's small alias files); starts nothing, keeps nothing, never fails: what
// cannot be read just adds no candidate.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "toolchain/discovery/candidate.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/unix/host_env.hpp"

namespace halvex_lib::toolchain::discovery {

// The system directories searched for a `node`, in this order.
inline constexpr std::array<std::string_view, 5> kCommonDirectories = {
    "/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/opt/local/bin", "/snap/bin"};

// At most this many version directories are searched under each version-manager root.
inline constexpr std::size_t kMaxVersionDirs = 32;

// What discovery reads: the host's environment, home and working directory, and the common
// directories (the five above; tests put stand-ins in their place).
struct DiscoveryEnv {
  HostEnv host;
  std::vector<std::filesystem::path> common_directories{kCommonDirectories.begin(),
                                                        kCommonDirectories.end()};
};

// The entries of PATH in order, empty ones dropped, relative ones kept; none without PATH.
[[nodiscard]] std::vector<std::filesystem::path> path_dirs(const HostEnv& host);

// Each PATH directory joined with `name` that is an existing file: "processPath", 30. A relative
// entry gives a relative candidate ("./node"), looked up from the process's working directory,
// which the program never changes (so it is the snapshot's cwd that dedup uses).
[[nodiscard]] std::vector<Candidate> find_on_path(const HostEnv& host, std::string_view name);

// The real directories (as the listing reports them: a link to a directory does not count) of
// `root` whose UTF-8 names begin with "v", in byte order of their names, at most 32 of them.
[[nodiscard]] std::vector<std::filesystem::path> version_dirs(const std::filesystem::path& root);

// NVM_DIR when set, then ~/.nvm; a repeat of the entry before it is dropped.
[[nodiscard]] std::vector<std::filesystem::path> nvm_bases(const HostEnv& host);

// The node that nvm's "alias/default" names, tried base by base. An alias file that cannot be
// read as UTF-8, or is empty, ends the lookup; a blank first line, or a version that is not
// installed, goes on to the next base.
[[nodiscard]] std::optional<std::filesystem::path> nvm_default_node(const HostEnv& host);

// The version-manager and common-directory candidates for Node.js, in order: nvm's default,
// fnm's multishell, Volta, asdf and mise (20); the common directories (40); every installed nvm
// and fnm version (50).
[[nodiscard]] std::vector<Candidate> node_candidates(const DiscoveryEnv& env);

// <node's grandparent>/lib/node_modules/npm/bin/npm-cli.js when that is an existing file.
[[nodiscard]] std::optional<std::filesystem::path> npm_cli_in_node_tree(
    const std::filesystem::path& node);

// The lists as their users assemble them, before dedup. Node.js: the override, the previous
// selection, node_candidates, PATH.
[[nodiscard]] std::vector<Candidate> node_candidate_list(const ToolchainDocument& document,
                                                         const DiscoveryEnv& env);

// npm for the validated Node.js at `node`: the override, the previous selection, the npm of the
// node's tree (as found and resolved through links), Volta's npm when the node lies in Volta's
// home, PATH.
[[nodiscard]] std::vector<Candidate> npm_candidate_list(const ToolchainDocument& document,
                                                        const std::filesystem::path& node,
                                                        const DiscoveryEnv& env);

// The adapter: the override, the previous script, HALVEX_ADAPTER_BIN, the script and the launcher
// under the global prefix of the validated npm (only with one), PATH.
[[nodiscard]] std::vector<Candidate> adapter_candidate_list(const ToolchainDocument& document,
                                                            const ValidatedNpm* npm,
                                                            const DiscoveryEnv& env);

}  // namespace halvex_lib::toolchain::discovery
