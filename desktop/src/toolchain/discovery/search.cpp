#include "toolchain/discovery/search.hpp"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <memory>
#include <string>

#include "base/regular_file.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/unix/paths.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain::discovery {
namespace {

namespace fs = std::filesystem;

// nvm's alias file holds one version or alias name. A longer line than that is only no version;
// a file over this cannot be read, which ends the lookup as any unreadable alias does.
constexpr std::size_t kNvmAliasFileCap = 1024 * 1024;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A variable that is present and not empty.
std::optional<fs::path> set_variable(const HostEnv& host, std::string_view name) {
  const auto value = host.get(name);
  if (!value || value->empty()) return std::nullopt;
  return fs::path(std::string(*value));
}

// The variable when set, else the home directory joined with `below`, else nothing.
std::optional<fs::path> variable_or_home(const HostEnv& host, std::string_view name,
                                         std::string_view below) {
  if (auto value = set_variable(host, name)) return value;
  if (host.home) return *host.home / below;
  return std::nullopt;
}

void add_if_file(std::vector<Candidate>& out, fs::path path, std::string_view source,
                 std::uint32_t priority) {
  if (is_existing_file(path)) out.push_back({std::move(path), source, priority});
}

void add_if_file(std::vector<Candidate>& out, const std::optional<std::string>& path,
                 std::string_view source, std::uint32_t priority) {
  if (path) add_if_file(out, fs::path(*path), source, priority);
}

bool is_directory_entry(const fs::path& root, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  // Some file systems leave the type out of the listing; ask without following a link.
  struct stat st {};
  return ::lstat((root / entry.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void add_installed_versions(std::vector<Candidate>& out, const fs::path& root,
                            std::string_view below) {
  for (const auto& dir : version_dirs(root)) {
    add_if_file(out, dir / below, kSourceVersionManager, kPriorityInstalledVersion);
  }
}

void drop_repeats(std::vector<fs::path>& paths) {
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const fs::path& a, const fs::path& b) {
                            return compare_components(a, b) == 0;
                          }),
              paths.end());
}

// Lower case by the C.UTF-8 locale's simple case mapping (ASCII only should that locale be
// missing). `utf8` must be valid UTF-8.
std::string lower_case(std::string_view utf8) {
  static const locale_t utf8_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0x80 || utf8_locale == locale_t{} || at + length > utf8.size()) {
      out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 32)
                                               : static_cast<char>(lead));
      ++at;
      continue;
    }
    char32_t scalar = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      scalar = (scalar << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
    }
    const auto lower =
        static_cast<char32_t>(::towlower_l(static_cast<wint_t>(scalar), utf8_locale));
    if (lower < 0x80) {
      out.push_back(static_cast<char>(lower));
    } else if (lower < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (lower >> 6)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else if (lower < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (lower >> 12)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (lower >> 18)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((lower >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (lower & 0x3F)));
    }
    at += length;
  }
  return out;
}

// Volta keeps the npm it installs beside its node images; it belongs to a node that lies inside
// Volta's home (compared as lower-cased text, since the home may be spelled in another case).
std::optional<fs::path> volta_npm(const fs::path& node, const HostEnv& host) {
  const auto home = variable_or_home(host, "VOLTA_HOME", ".volta");
  if (!home) return std::nullopt;
  const fs::path resolved = canonical_path(node).value_or(node);
  const std::string node_text = lower_case(lossy_utf8(resolved.native()));
  const std::string home_text = lower_case(lossy_utf8(home->native()));
  if (!node_text.starts_with(home_text)) return std::nullopt;
  return *home / "tools/image/packages/npm/lib/node_modules/npm/bin/npm-cli.js";
}

}  // namespace

std::vector<fs::path> path_dirs(const HostEnv& host) {
  std::vector<fs::path> dirs;
  auto rest = host.get("PATH");
  if (!rest) return dirs;
  while (true) {
    const auto colon = rest->find(':');
    const auto entry = rest->substr(0, colon);
    if (!entry.empty()) dirs.emplace_back(std::string(entry));
    if (colon == std::string_view::npos) return dirs;
    rest->remove_prefix(colon + 1);
  }
}

std::vector<Candidate> find_on_path(const HostEnv& host, std::string_view name) {
  std::vector<Candidate> found;
  for (const auto& dir : path_dirs(host)) {
    add_if_file(found, dir / name, kSourceProcessPath, kPriorityProcessPath);
  }
  return found;
}

std::vector<fs::path> version_dirs(const fs::path& root) {
  if (root.native().find('\0') != std::string::npos) return {};
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
  if (!dir) return {};
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with('v') || !is_valid_utf8(name)) continue;
    if (is_directory_entry(root, *entry)) names.emplace_back(name);
  }
  // Names of one directory: their byte order is the component order of the full paths.
  const std::size_t kept = std::min(names.size(), kMaxVersionDirs);
  std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(kept), names.end());
  std::vector<fs::path> dirs;
  dirs.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) dirs.push_back(root / names[i]);
  return dirs;
}

std::vector<fs::path> nvm_bases(const HostEnv& host) {
  std::vector<fs::path> bases;
  if (auto dir = set_variable(host, "NVM_DIR")) bases.push_back(*std::move(dir));
  if (host.home) bases.push_back(*host.home / ".nvm");
  drop_repeats(bases);
  return bases;
}

std::optional<fs::path> nvm_default_node(const HostEnv& host) {
  for (const auto& base : nvm_bases(host)) {
    const auto text =
        halvex_core::base::read_regular_file(base / "alias/default", kNvmAliasFileCap);
    if (!text || !is_valid_utf8(*text) || text->empty()) return std::nullopt;
    std::string_view line = std::string_view(*text).substr(0, text->find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.starts_with('v')) line.remove_prefix(1);
    if (line.empty()) continue;
    auto node = base / "versions/node" / ("v" + std::string(line)) / "bin/node";
    if (is_existing_file(node)) return node;
  }
  return std::nullopt;
}

std::vector<Candidate> node_candidates(const DiscoveryEnv& env) {
  const HostEnv& host = env.host;
  std::vector<Candidate> found;
  if (auto node = nvm_default_node(host)) {
    found.push_back({*std::move(node), kSourceVersionManager, kPriorityVersionManager});
  }
  // fnm's per-shell directory holds the node link itself, without a bin directory.
  if (auto multishell = set_variable(host, "FNM_MULTISHELL_PATH")) {
    add_if_file(found, *multishell / "node", kSourceVersionManager, kPriorityVersionManager);
  }
  struct Manager {
    std::string_view variable;
    std::string_view home_dir;
    std::string_view node_dir;
  };
  constexpr Manager managers[] = {{"VOLTA_HOME", ".volta", "bin"},
                                  {"ASDF_DIR", ".asdf", "shims"},
                                  {"MISE_DATA_DIR", ".local/share/mise", "shims"}};
  for (const auto& manager : managers) {
    if (const auto root = variable_or_home(host, manager.variable, manager.home_dir)) {
      add_if_file(found, *root / manager.node_dir / "node", kSourceVersionManager,
                  kPriorityVersionManager);
    }
  }
  for (const auto& dir : env.common_directories) {
    add_if_file(found, dir / "node", kSourceCommonDirectory, kPriorityCommonDirectory);
  }
  for (const auto& base : nvm_bases(host)) {
    add_installed_versions(found, base / "versions/node", "bin/node");
  }
  std::vector<fs::path> fnm_bases;
  if (auto dir = set_variable(host, "FNM_DIR")) fnm_bases.push_back(*std::move(dir));
  if (host.home) {
    fnm_bases.push_back(*host.home / ".local/share/fnm");
    fnm_bases.push_back(*host.home / ".fnm");
  }
  std::sort(fnm_bases.begin(), fnm_bases.end(),
            [](const fs::path& a, const fs::path& b) { return compare_components(a, b) < 0; });
  drop_repeats(fnm_bases);
  for (const auto& base : fnm_bases) {
    add_installed_versions(found, base / "node-versions", "installation/bin/node");
  }
  return found;
}

std::optional<fs::path> npm_cli_in_node_tree(const fs::path& node) {
  const auto bin = parent_of(node);
  if (!bin) return std::nullopt;
  const auto root = parent_of(*bin);
  if (!root) return std::nullopt;
  auto cli = *root / "lib/node_modules/npm/bin/npm-cli.js";
  if (!is_existing_file(cli)) return std::nullopt;
  return cli;
}

std::vector<Candidate> node_candidate_list(const ToolchainDocument& document,
                                           const DiscoveryEnv& env) {
  std::vector<Candidate> list;
  add_if_file(list, document.overrides.node, kSourceOverride, kPriorityOverride);
  if (document.selected.node) {
    add_if_file(list, fs::path(document.selected.node->path), kSourcePreviousSelected,
                kPriorityPreviousSelected);
  }
  auto managed = node_candidates(env);
  list.insert(list.end(), std::make_move_iterator(managed.begin()),
              std::make_move_iterator(managed.end()));
  auto on_path = find_on_path(env.host, "node");
  list.insert(list.end(), std::make_move_iterator(on_path.begin()),
              std::make_move_iterator(on_path.end()));
  return list;
}

std::vector<Candidate> npm_candidate_list(const ToolchainDocument& document, const fs::path& node,
                                          const DiscoveryEnv& env) {
  std::vector<Candidate> list;
  add_if_file(list, document.overrides.npm, kSourceOverride, kPriorityOverride);
  if (document.selected.npm) {
    add_if_file(list, fs::path(document.selected.npm->path), kSourcePreviousSelected,
                kPriorityPreviousSelected);
  }
  if (auto cli = npm_cli_in_node_tree(node)) {
    list.push_back({*std::move(cli), kSourceSiblingOfNode, kPrioritySiblingOfNode});
  }
  if (const auto resolved = canonical_path(node)) {
    if (auto cli = npm_cli_in_node_tree(*resolved)) {
      list.push_back({*std::move(cli), kSourceSiblingOfNode, kPrioritySiblingOfNode});
    }
  }
  if (auto cli = volta_npm(node, env.host)) {
    add_if_file(list, *std::move(cli), kSourceSiblingOfNode, kPrioritySiblingOfNode);
  }
  auto on_path = find_on_path(env.host, "npm");
  list.insert(list.end(), std::make_move_iterator(on_path.begin()),
              std::make_move_iterator(on_path.end()));
  return list;
}

std::vector<Candidate> adapter_candidate_list(const ToolchainDocument& document,
                                              const ValidatedNpm* npm, const DiscoveryEnv& env) {
  std::vector<Candidate> list;
  add_if_file(list, document.overrides.adapter, kSourceOverride, kPriorityOverride);
  if (document.selected.adapter) {
    add_if_file(list, fs::path(document.selected.adapter->script_path), kSourcePreviousSelected,
                kPriorityPreviousSelected);
  }
  // A developer's setting: present is enough, even empty, and the path is taken as it stands.
  if (const auto bin = env.host.get("HALVEX_ADAPTER_BIN")) {
    add_if_file(list, fs::path(std::string(*bin)), kSourceOverride, kPriorityOverride);
  }
  if (npm != nullptr) {
    add_if_file(list, npm->prefix / "lib/node_modules/@halvex/adapter/dist/cli.js",
                kSourceNpmGlobalPrefix, kPriorityPrefixScript);
    add_if_file(list, npm->prefix / "bin/halvex-adapter", kSourceNpmGlobalPrefix,
                kPriorityPrefixLauncher);
  }
  auto on_path = find_on_path(env.host, "halvex-adapter");
  list.insert(list.end(), std::make_move_iterator(on_path.begin()),
              std::make_move_iterator(on_path.end()));
  return list;
}

}  // namespace halvex_lib::toolchain::discovery
