#pragma once
// Stand-ins for the tools the toolchain looks for: file trees of empty executables for discovery,
// and shell scripts that answer like node, npm and the adapter for validation. A fake node runs
// any script it is given with /bin/sh, so fake npm-cli.js and cli.js files are shell scripts too.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex_lib::toolchain::test_support {

// The text as one single-quoted shell word.
std::string sh_quote(std::string_view text);

// An empty file at `path` with `mode`, its missing parent directories created first.
std::filesystem::path make_file(const std::filesystem::path& path, unsigned mode = 0755);

// A symbolic link at `link` to `target`, its missing parent directories created first.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

struct FakeNode {
  std::string version_line = "v22.1.0";  // printed with a line break for --version
  int exit_code = 0;
  bool hang = false;  // sleeps (in its own process group, so a time-out kill ends it) instead
};

// A `node` at `path` answering --version as told; with a script argument it runs the script with
// /bin/sh and the remaining arguments.
std::filesystem::path make_fake_node(const std::filesystem::path& path, const FakeNode& fake = {});

struct FakeNpm {
  std::string version_out = "10.2.4\n";
  int version_exit = 0;
  bool version_hangs = false;
  std::string prefix_out = "/opt/npm-prefix\n";
  int prefix_exit = 0;
  bool prefix_hangs = false;
};

// An npm script at `path` answering "--version" and "prefix --global" as told, runnable both
// directly and through a fake node, with `mode` (0644: only through a node).
std::filesystem::path make_fake_npm(const std::filesystem::path& path, const FakeNpm& fake = {},
                                    unsigned mode = 0755);

// An adapter script `dir/cli.js` for a fake node that prints the bytes of the sidecar file
// `dir/reply` and exits with `exit_code`; the reply is written too.
std::filesystem::path make_fake_adapter(const std::filesystem::path& dir, std::string_view reply,
                                        int exit_code = 0);

// A home directory for runs of the real npm: `.npmrc` turns the update check off.
void write_npm_home(const std::filesystem::path& home);

// Changes the process's working directory for the scope (tests with relative PATH entries).
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& dir);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path m_previous;
};

}  // namespace halvex_lib::toolchain::test_support
