#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/discovery/candidate.hpp"
#include "toolchain/discovery/cmd_shim.hpp"
#include "toolchain/discovery/search.hpp"
#include "toolchain/model/texts.hpp"

namespace halvex_lib::toolchain::discovery {

void PrintTo(const Candidate& c, std::ostream* out) {
  *out << "{" << c.path.native() << ", " << c.source << ", " << c.priority << "}";
}

namespace {

namespace fs = std::filesystem;
using test_support::make_file;
using test_support::make_link;
using test_support::TempDir;
using test_support::WorkingDirectory;
using test_support::write_file;

// A fake machine: a temporary root holding the home directory, stand-ins for the common
// directories and whatever else a test places there. The working directory is the root.
struct Machine {
  TempDir tmp;
  fs::path root = tmp.path();
  fs::path home = root / "home";
  DiscoveryEnv env;

  Machine() {
    fs::create_directories(home);
    env.host.home = home;
    env.host.cwd = root;
    env.common_directories = {root / "usr-local-bin", root / "usr-bin", root / "snap-bin"};
  }

  fs::path file(const std::string& relative) const { return make_file(root / relative); }
};

Candidate vm(fs::path path, std::uint32_t priority = kPriorityVersionManager) {
  return {std::move(path), kSourceVersionManager, priority};
}

Candidate on_path(fs::path path) {
  return {std::move(path), kSourceProcessPath, kPriorityProcessPath};
}

TEST(PathDirs, DropsEmptyEntriesAndKeepsRelativeOnesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<fs::path> expected;
  };
  const Case cases[] = {
      {"two separators in a row", "/usr/bin::/opt/node/bin", {"/usr/bin", "/opt/node/bin"}},
      {"relative entries kept", ".:bin:/x", {".", "bin", "/x"}},
      {"leading and trailing separators", ":/a:", {"/a"}},
      {"empty", "", {}},
      {"absent", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostEnv host;
    if (c.path) host.set("PATH", *c.path);
    EXPECT_EQ(path_dirs(host), c.expected);
    if (c.expected.empty()) {
      EXPECT_TRUE(find_on_path(host, "node").empty());
    }
  }
}

TEST(FindOnPath, TakesOnlyRegularFilesAfterLinksAndKeepsRelativePaths) {
  Machine m;
  const auto real = m.file("a/node");
  make_link(m.root / "missing", m.root / "b/node");
  fs::create_directories(m.root / "c/node");
  fs::create_directories(m.root / "d");
  // Opening a FIFO for reading would block until a writer comes; discovery must not open it.
  ASSERT_EQ(::mkfifo((m.root / "d/node").c_str(), 0644), 0);
  make_link(real, m.root / "e/node");
  make_link(m.root / "f/node2", m.root / "f/node");
  make_link(m.root / "f/node", m.root / "f/node2");
  m.file("dot/node");
  m.env.host.set("PATH", (m.root / "a").native() + ":" + (m.root / "b").native() + ":" +
                             (m.root / "c").native() + ":" + (m.root / "d").native() + ":" +
                             (m.root / "e").native() + ":" + (m.root / "f").native() + ":" +
                             (m.root / "g").native() + ":.");
  const WorkingDirectory cwd(m.root / "dot");
  EXPECT_EQ(find_on_path(m.env.host, "node"),
            (std::vector<Candidate>{on_path(m.root / "a/node"), on_path(m.root / "e/node"),
                                    on_path("./node")}));
}

TEST(FindOnPath, CopesWithFiveThousandEntries) {
  Machine m;
  std::string path;
  for (int i = 0; i < 5000; ++i) {
    if (i % 1000 == 999) m.file("bin" + std::to_string(i) + "/node");
    path += (m.root / ("bin" + std::to_string(i))).native() + ":";
  }
  m.env.host.set("PATH", path);
  const auto found = find_on_path(m.env.host, "node");
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found.front().path, m.root / "bin999/node");
  EXPECT_EQ(found.back().path, m.root / "bin4999/node");
}

TEST(VersionDirs, RealDirectoriesNamedVInByteOrder) {
  Machine m;
  const fs::path root = m.root / "versions";
  for (const char* dir : {"v20.11.1", "v18.19.0", "system", "V19.0.0", "v\xff"}) {
    fs::create_directories(root / dir);
  }
  fs::create_directories(m.root / "elsewhere");
  make_link(m.root / "elsewhere", root / "v22.1.0");
  make_link(m.root / "gone", root / "v0.0.1");
  make_file(root / "v21.0.0");
  EXPECT_EQ(version_dirs(root), (std::vector<fs::path>{root / "v18.19.0", root / "v20.11.1"}));
}

TEST(VersionDirs, KeepsTheFirst32OfFortyByNameBytes) {
  Machine m;
  const fs::path root = m.root / "versions";
  for (int major = 1; major <= 40; ++major) {
    fs::create_directories(root / ("v" + std::to_string(major) + ".0.0"));
  }
  const auto dirs = version_dirs(root);
  ASSERT_EQ(dirs.size(), 32u);
  // v1, v10…v19, v2, v20…v29, v3, v30…v38 come first; the single-digit majors 4 to 9 are cut.
  EXPECT_EQ(dirs[0], root / "v1.0.0");
  EXPECT_EQ(dirs[1], root / "v10.0.0");
  EXPECT_EQ(dirs[11], root / "v2.0.0");
  EXPECT_EQ(dirs[31], root / "v38.0.0");
  for (const char* dropped : {"v39.0.0", "v4.0.0", "v40.0.0", "v5.0.0", "v9.0.0"}) {
    EXPECT_EQ(std::count(dirs.begin(), dirs.end(), root / dropped), 0) << dropped;
  }
}

TEST(VersionDirs, RootThatCannotBeListedGivesNothing) {
  Machine m;
  m.file("plain");
  ASSERT_EQ(::mkfifo((m.root / "fifo").c_str(), 0644), 0);
  for (const char* root : {"missing", "plain", "fifo"}) {
    SCOPED_TRACE(root);
    EXPECT_TRUE(version_dirs(m.root / root).empty());
  }
  EXPECT_TRUE(version_dirs(fs::path(std::string("/tmp\0x", 6))).empty());
}

TEST(NvmBases, NvmDirThenHomeWithoutARepeat) {
  struct Case {
    const char* name;
    std::optional<std::string> nvm_dir;
    bool with_home;
    std::vector<std::string> expected;  // relative to the fake root
  };
  const Case cases[] = {
      {"NVM_DIR unset", std::nullopt, true, {"home/.nvm"}},
      {"NVM_DIR elsewhere first", "nvm", true, {"nvm", "home/.nvm"}},
      {"NVM_DIR equal to the home one", "home/.nvm/", true, {"home/.nvm/"}},
      {"NVM_DIR empty is unset", "", true, {"home/.nvm"}},
      {"no home", "nvm", false, {"nvm"}},
      {"nothing", std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    if (!c.with_home) m.env.host.home.reset();
    if (c.nvm_dir)
      m.env.host.set("NVM_DIR", c.nvm_dir->empty() ? "" : (m.root / *c.nvm_dir).native());
    std::vector<fs::path> expected;
    for (const auto& e : c.expected) expected.push_back(m.root / e);
    const auto bases = nvm_bases(m.env.host);
    ASSERT_EQ(bases.size(), expected.size());
    for (std::size_t i = 0; i < bases.size(); ++i)
      EXPECT_EQ(bases[i].native(), expected[i].native());
  }
}

TEST(NvmDefaultNode, AliasVariantsEndOrMoveOnAsTheyShould) {
  enum class Found { FirstBase, SecondBase, Nothing };
  enum class Alias { Text, Missing, Fifo, Directory };
  struct Case {
    const char* name;
    std::string text;
    Found expected;
    Alias alias = Alias::Text;
  };
  const Case cases[] = {
      {"v and a line break", "v20.11.1\n", Found::FirstBase},
      {"without v", "20.11.1", Found::FirstBase},
      {"surrounded by blanks", "  20.11.1 \t\r\n", Found::FirstBase},
      {"only the first line counts", "v20.11.1\r\nlts/*\n", Found::FirstBase},
      {"one empty line moves on", "\n", Found::SecondBase},
      {"a blank line moves on", " \t \n20.11.1\n", Found::SecondBase},
      {"only a v moves on", "v\n", Found::SecondBase},
      {"one v only is removed", "vv20.11.1\n", Found::SecondBase},
      {"an lts alias is not a version", "lts/*\n", Found::SecondBase},
      {"a major alone is not a version", "20\n", Found::SecondBase},
      {"a 1 MB line", std::string(1 << 20, 'a'), Found::SecondBase},
      {"a file over 1 MiB cannot be read", std::string((1 << 20) + 1, 'a'), Found::Nothing},
      {"an empty file ends the lookup", "", Found::Nothing},
      {"text that is not UTF-8 cannot be read", "v20.11.1\xff\n", Found::Nothing},
      {"a missing alias ends the lookup", "", Found::Nothing, Alias::Missing},
      {"a FIFO ends the lookup without blocking", "", Found::Nothing, Alias::Fifo},
      {"a directory ends the lookup", "", Found::Nothing, Alias::Directory},
  };
  Machine m;
  const fs::path first = m.root / "nvm";
  const fs::path second = m.home / ".nvm";
  m.env.host.set("NVM_DIR", first.native());
  const auto first_node = make_file(first / "versions/node/v20.11.1/bin/node");
  make_file(first / "versions/node/vv20.11.1/bin/nodejs");
  const auto second_node = make_file(second / "versions/node/v22.1.0/bin/node");
  fs::create_directories(first / "alias");
  fs::create_directories(second / "alias");
  write_file(second / "alias/default", "22.1.0\n");
  const fs::path alias = first / "alias/default";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(alias);
    switch (c.alias) {
      case Alias::Text:
        write_file(alias, c.text);
        break;
      case Alias::Missing:
        break;
      case Alias::Fifo:
        ASSERT_EQ(::mkfifo(alias.c_str(), 0644), 0);
        break;
      case Alias::Directory:
        fs::create_directories(alias);
        break;
    }
    const auto found = nvm_default_node(m.env.host);
    switch (c.expected) {
      case Found::FirstBase:
        EXPECT_EQ(found, first_node);
        break;
      case Found::SecondBase:
        EXPECT_EQ(found, second_node);
        break;
      case Found::Nothing:
        EXPECT_EQ(found, std::nullopt);
        break;
    }
  }
}

TEST(NodeCandidates, EveryPlaceInItsOrderWithItsPriority) {
  Machine m;
  const fs::path& h = m.home;
  write_file(m.file("home/.nvm/alias/default"), "20.11.1\n");
  m.file("home/.nvm/versions/node/v20.11.1/bin/node");
  m.file("home/.nvm/versions/node/v18.19.0/bin/node");
  m.file("home/.nvm/versions/node/v16.0.0/bin/nodejs");  // no node inside: skipped
  const fs::path multishell = m.root / "run/fnm_multishells/42_1700000000000";
  m.file("run/fnm_multishells/42_1700000000000/node");
  m.file("run/fnm_multishells/42_1700000000000/bin/node");  // never looked at
  m.file("home/.volta/bin/node");
  m.file("home/.asdf/shims/node");
  m.file("home/.local/share/mise/shims/node");
  m.file("usr-local-bin/node");
  m.file("snap-bin/node");
  m.file("home/.fnm/node-versions/v22.1.0/installation/bin/node");
  m.file("home/.local/share/fnm/node-versions/v21.0.0/installation/bin/node");
  m.env.host.set("FNM_MULTISHELL_PATH", multishell.native());
  m.env.host.set("FNM_DIR", (h / ".fnm").native());  // the same base as ~/.fnm: searched once

  const std::vector<Candidate> expected = {
      vm(h / ".nvm/versions/node/v20.11.1/bin/node"),
      vm(multishell / "node"),
      vm(h / ".volta/bin/node"),
      vm(h / ".asdf/shims/node"),
      vm(h / ".local/share/mise/shims/node"),
      {m.root / "usr-local-bin/node", kSourceCommonDirectory, kPriorityCommonDirectory},
      {m.root / "snap-bin/node", kSourceCommonDirectory, kPriorityCommonDirectory},
      vm(h / ".nvm/versions/node/v18.19.0/bin/node", kPriorityInstalledVersion),
      vm(h / ".nvm/versions/node/v20.11.1/bin/node", kPriorityInstalledVersion),
      vm(h / ".fnm/node-versions/v22.1.0/installation/bin/node", kPriorityInstalledVersion),
      vm(h / ".local/share/fnm/node-versions/v21.0.0/installation/bin/node",
         kPriorityInstalledVersion),
  };
  EXPECT_EQ(node_candidates(m.env), expected);
}

TEST(NodeCandidates, VariablesReplaceTheHomeDefaults) {
  Machine m;
  m.file("home/.volta/bin/node");
  m.file("home/.asdf/shims/node");
  m.file("home/.local/share/mise/shims/node");
  m.file("home/.nvm/versions/node/v20.0.0/bin/node");
  m.file("volta/bin/node");
  m.file("asdf/shims/node");
  m.file("mise/shims/node");
  m.file("nvm/versions/node/v22.0.0/bin/node");
  m.file("fnm/node-versions/v21.0.0/installation/bin/node");
  m.env.host.set("VOLTA_HOME", (m.root / "volta").native());
  m.env.host.set("ASDF_DIR", (m.root / "asdf").native());
  m.env.host.set("MISE_DATA_DIR", (m.root / "mise").native());
  m.env.host.set("NVM_DIR", (m.root / "nvm").native());
  m.env.host.set("FNM_DIR", (m.root / "fnm").native());
  m.env.host.set("FNM_MULTISHELL_PATH", "");

  std::vector<Candidate> expected = {
      vm(m.root / "volta/bin/node"),
      vm(m.root / "asdf/shims/node"),
      vm(m.root / "mise/shims/node"),
      vm(m.root / "nvm/versions/node/v22.0.0/bin/node", kPriorityInstalledVersion),
      vm(m.home / ".nvm/versions/node/v20.0.0/bin/node", kPriorityInstalledVersion),
      vm(m.root / "fnm/node-versions/v21.0.0/installation/bin/node", kPriorityInstalledVersion),
  };
  EXPECT_EQ(node_candidates(m.env), expected);

  // Without a home directory the places built from it are skipped, not guessed.
  m.env.host.home.reset();
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(node_candidates(m.env), expected);
}

TEST(Dedup, KeepsTheBestCandidateOfEachFile) {
  struct Case {
    const char* name;
    std::vector<Candidate> input;  // paths relative to the fake root unless they start with "."
    std::vector<Candidate> expected;
  };
  const Candidate common{"usr-bin/node", kSourceCommonDirectory, kPriorityCommonDirectory};
  const Case cases[] = {
      {"absolute before relative at equal priority",
       {on_path("./node"), on_path("dot/node")},
       {on_path("dot/node")}},
      {"PATH beats the same file as a common directory",
       {common, on_path("usr-bin/node")},
       {on_path("usr-bin/node")}},
      {"a link keeps its own path; the installed version it names is dropped",
       {{"usr-local-bin/node", kSourceCommonDirectory, kPriorityCommonDirectory},
        vm("home/.nvm/versions/node/v20.11.1/bin/node", kPriorityInstalledVersion)},
       {{"usr-local-bin/node", kSourceCommonDirectory, kPriorityCommonDirectory}}},
      {"equal priority and path: the one added first",
       {{"prefix/bin/halvex-adapter", kSourceNpmGlobalPrefix, kPriorityPrefixLauncher},
        on_path("prefix/bin/halvex-adapter")},
       {{"prefix/bin/halvex-adapter", kSourceNpmGlobalPrefix, kPriorityPrefixLauncher}}},
      {"override beats the previous selection of the same file",
       {{"dot/node", kSourcePreviousSelected, kPriorityPreviousSelected},
        {"dot/node", kSourceOverride, kPriorityOverride}},
       {{"dot/node", kSourceOverride, kPriorityOverride}}},
      {"distinct files sort by priority, then path",
       {on_path("usr-bin/node"), common, vm("b/node"), vm("a/node")},
       {vm("a/node"), vm("b/node"), on_path("usr-bin/node")}},
      {"a vanished file is identified by its absolute path",
       {on_path("dot/gone/node"), on_path("./gone/node"), on_path("dot/gone/other")},
       {on_path("dot/gone/node"), on_path("dot/gone/other")}},
  };
  Machine m;
  m.file("dot/node");
  m.file("usr-bin/node");
  m.file("a/node");
  m.file("b/node");
  m.file("prefix/bin/halvex-adapter");
  const auto nvm_node = m.file("home/.nvm/versions/node/v20.11.1/bin/node");
  make_link(nvm_node, m.root / "usr-local-bin/node");
  // Relative paths resolve against the working directory of the snapshot, not the process's.
  m.env.host.cwd = m.root / "dot";
  const auto place = [&](std::vector<Candidate> list) {
    for (auto& candidate : list) {
      if (!candidate.path.native().starts_with(".")) candidate.path = m.root / candidate.path;
    }
    return list;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dedup(place(c.input), m.env.host.cwd), place(c.expected));
  }
}

TEST(NodeCandidateList, OverridePreviousManagersThenPathDeduplicated) {
  Machine m;
  const auto override_node = m.file("picked/node");
  const auto common = m.file("usr-bin/node");
  m.file("home/.asdf/shims/node");
  ToolchainDocument document;
  document.overrides.node = override_node.native();
  document.selected.node = SelectedTool{override_node.native(), "22.1.0", "override"};
  m.env.host.set("PATH", (m.root / "usr-bin").native() + ":" + (m.root / "bin").native());
  m.file("bin/node");

  const std::vector<Candidate> expected = {
      {override_node, kSourceOverride, kPriorityOverride},
      vm(m.home / ".asdf/shims/node"),
      on_path(m.root / "bin/node"),
      on_path(common),
  };
  EXPECT_EQ(dedup(node_candidate_list(document, m.env), m.env.host.cwd), expected);

  // An override or a previous selection that no longer exists adds nothing.
  document.overrides.node = (m.root / "gone/node").native();
  document.selected.node->path = (m.root / "gone/node").native();
  EXPECT_EQ(dedup(node_candidate_list(document, m.env), m.env.host.cwd),
            std::vector<Candidate>(expected.begin() + 1, expected.end()));
}

TEST(NpmCliInNodeTree, TwoLevelsUpThenLibNodeModules) {
  Machine m;
  const auto cli = m.file("opt/node/lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(npm_cli_in_node_tree(m.root / "opt/node/bin/node"), cli);
  EXPECT_EQ(npm_cli_in_node_tree(m.root / "opt/other/bin/node"), std::nullopt);
  EXPECT_EQ(npm_cli_in_node_tree("/node"), std::nullopt);
  EXPECT_EQ(npm_cli_in_node_tree("node"), std::nullopt);
}

TEST(NpmCandidateList, SiblingsOfTheNodeAsFoundAndResolvedThenVoltaThenPath) {
  struct Case {
    const char* name;
    std::function<fs::path(Machine&)> setup;  // returns the validated node
    std::vector<std::string> expected;        // "source:path relative to the root"
  };
  const auto volta_node = [](Machine& m, const fs::path& volta) {
    m.file((volta / "tools/image/packages/npm/lib/node_modules/npm/bin/npm-cli.js").native());
    return m.file((volta / "tools/image/node/22.1.0/bin/node").native());
  };
  const Case cases[] = {
      {"the tree of a linked node and of its target",
       [](Machine& m) {
         m.file("usr-local/lib/node_modules/npm/bin/npm-cli.js");
         const auto node = m.file("opt/node-22/bin/node");
         m.file("opt/node-22/lib/node_modules/npm/bin/npm-cli.js");
         make_link(node, m.root / "usr-local/bin/node");
         return m.root / "usr-local/bin/node";
       },
       {"siblingOfNode:opt/node-22/lib/node_modules/npm/bin/npm-cli.js",
        "siblingOfNode:usr-local/lib/node_modules/npm/bin/npm-cli.js", "processPath:bin/npm"}},
      {"Volta's npm when VOLTA_HOME is unset",
       [&](Machine& m) { return volta_node(m, "home/.volta"); },
       {"siblingOfNode:home/.volta/tools/image/packages/npm/lib/node_modules/npm/bin/npm-cli.js",
        "processPath:bin/npm"}},
      {"a Volta home spelled in another letter case",
       [&](Machine& m) {
         const auto node = volta_node(m, "home/volta-Ä");
         make_link(m.home / "volta-Ä", m.home / "VOLTA-ä");
         m.env.host.set("VOLTA_HOME", (m.home / "VOLTA-ä").native());
         return node;
       },
       {"siblingOfNode:home/VOLTA-ä/tools/image/packages/npm/lib/node_modules/npm/bin/npm-cli.js",
        "processPath:bin/npm"}},
      {"a node outside Volta's home gets no Volta npm",
       [&](Machine& m) {
         volta_node(m, "home/.volta");
         return m.file("opt/bin/node");
       },
       {"processPath:bin/npm"}},
      {"override and previous selection first",
       [](Machine& m) {
         m.file("picked/npm");
         m.file("previous/npm");
         return m.file("opt/bin/node");
       },
       {"override:picked/npm", "previousSelected:previous/npm", "processPath:bin/npm"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.file("bin/npm");
    m.env.host.set("PATH", (m.root / "bin").native());
    const fs::path node = c.setup(m);
    ToolchainDocument document;
    if (fs::exists(m.root / "picked/npm"))
      document.overrides.npm = (m.root / "picked/npm").native();
    document.selected.npm = SelectedTool{(m.root / "previous/npm").native(), "10.0.0", "x"};
    std::vector<std::string> seen;
    for (const auto& candidate : dedup(npm_candidate_list(document, node, m.env), m.env.host.cwd)) {
      seen.push_back(std::string(candidate.source) + ":" +
                     candidate.path.lexically_relative(m.root).native());
    }
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(AdapterCandidateList, PlacesInOrderAndThePrefixOnlyWithNpm) {
  Machine m;
  const auto script = m.file("prefix/lib/node_modules/@halvex/adapter/dist/cli.js");
  const auto launcher = m.file("prefix/bin/halvex-adapter");
  const auto dev = m.file("dev/cli.js");
  const auto picked = m.file("picked/cli.js");
  const auto previous = m.file("previous/cli.js");
  m.env.host.set("PATH", (m.root / "prefix/bin").native());
  m.env.host.set("HALVEX_ADAPTER_BIN", dev.native());
  ToolchainDocument document;
  document.overrides.adapter = picked.native();
  document.selected.adapter = SelectedAdapter{std::nullopt, previous.native(), "0.1.8", "x"};
  ValidatedNpm npm;
  npm.prefix = m.root / "prefix";

  EXPECT_EQ(adapter_candidate_list(document, &npm, m.env),
            (std::vector<Candidate>{{picked, kSourceOverride, kPriorityOverride},
                                    {previous, kSourcePreviousSelected, kPriorityPreviousSelected},
                                    {dev, kSourceOverride, kPriorityOverride},
                                    {script, kSourceNpmGlobalPrefix, kPriorityPrefixScript},
                                    {launcher, kSourceNpmGlobalPrefix, kPriorityPrefixLauncher},
                                    on_path(launcher)}));
  // The launcher on PATH is the prefix's own: it stays once, as the prefix candidate.
  const auto kept = dedup(adapter_candidate_list(document, &npm, m.env), m.env.host.cwd);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept.back(), (Candidate{launcher, kSourceNpmGlobalPrefix, kPriorityPrefixLauncher}));

  // Without a validated npm there is no prefix; an empty HALVEX_ADAPTER_BIN names no file.
  m.env.host.set("HALVEX_ADAPTER_BIN", "");
  document = {};
  EXPECT_EQ(adapter_candidate_list(document, nullptr, m.env),
            std::vector<Candidate>{on_path(launcher)});
}

TEST(Discovery, HostileTreesNeitherFailNorHang) {
  Machine m;
  const fs::path nvm = m.home / ".nvm";
  fs::create_directories(nvm / "alias");
  ASSERT_EQ(::mkfifo((nvm / "alias/default").c_str(), 0644), 0);
  fs::create_directories(nvm / "versions/node/v\xff\xfe/bin");
  make_file(nvm / "versions/node/v\xff\xfe/bin/node");
  fs::create_directories(nvm / "versions/node/v20.0.0/bin");
  ASSERT_EQ(::mkfifo((nvm / "versions/node/v20.0.0/bin/node").c_str(), 0755), 0);
  make_link(nvm / "versions/node/loop", nvm / "versions/node/vloop");
  make_link(nvm / "versions/node/vloop", nvm / "versions/node/loop");
  const auto good = m.file("home/.nvm/versions/node/v22.0.0/bin/node");
  fs::create_directories(m.root / "usr-bin");
  ASSERT_EQ(::mkfifo((m.root / "usr-bin/node").c_str(), 0755), 0);
  make_link(m.root / "usr-local-bin/node", m.root / "usr-local-bin/node");
  fs::create_directories(m.root / "bad\xff");
  make_file(m.root / "bad\xff/node");
  std::string path = (m.root / "bad\xff").native();
  for (int i = 0; i < 5000; ++i) path += ":" + (m.root / "usr-bin").native();
  m.env.host.set("PATH", path);
  m.env.host.set("FNM_MULTISHELL_PATH", (m.root / "usr-bin/node").native());

  const auto nodes = dedup(node_candidate_list(ToolchainDocument{}, m.env), m.env.host.cwd);
  EXPECT_EQ(nodes, (std::vector<Candidate>{on_path(m.root / "bad\xff/node"),
                                           vm(good, kPriorityInstalledVersion)}));
  // The non-UTF-8 version directory is skipped; the non-UTF-8 PATH directory is just a path.
  EXPECT_TRUE(dedup(npm_candidate_list(ToolchainDocument{}, good, m.env), m.env.host.cwd).empty());
}

TEST(ParseCmdShimTarget, FindsTheScriptOutsideComments) {
  struct Case {
    const char* name;
    std::string text;
    std::string dir;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"npm's shim",
       "@ECHO off\r\nREM run.js is only mentioned here\r\n"
       "\"%_prog%\"  \"%dp0%/node_modules/npm/bin/npm-cli.js\" %*\r\n",
       "/opt/nodejs", "/opt/nodejs/node_modules/npm/bin/npm-cli.js"},
      {"letter case of the script kept", "%~dp0/lib/CLI.JS", "/opt/x", "/opt/x/lib/CLI.JS"},
      {"only inside a rem comment", "rem node cli.js\n", "/opt/x", std::nullopt},
      {"only .mjs and .cmd", "node a.mjs b.cmd\n", "/opt/x", std::nullopt},
      {":: comments and a bare ::", "::x.js\n::\n:: y.js\n", "/opt/x", std::nullopt},
      {"Rem is not a comment", "Rem x.js\n", "/opt/x", "x.js"},
      {"a quoted token with a blank stays one token", "node \"%~dp0\\my dir\\cli.js\" %*",
       "C:", "C:\\my dir\\cli.js"},
      {"tabs separate tokens", "node\t%~dp0/a.js", "/d", "/d/a.js"},
      {"the first qualifying token wins", "a.js b.js\nc.js", "/d", "a.js"},
      {"a .js token with no directory variable", "node lib/cli.js", "/d", "lib/cli.js"},
      {"an empty quoted token is skipped", "\"\" \".js\"", "/d", ".js"},
      {"a percent in the directory's name survives", "%~dp0/%x%.js", "/opt/100%", "/opt/100%/x.js"},
      {"no script at all", "@echo off\nexit /b 1\n", "/d", std::nullopt},
      {"empty text", "", "/d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cmd_shim_target(c.text, c.dir), c.expected);
  }
}

}  // namespace
}  // namespace halvex_lib::toolchain::discovery
