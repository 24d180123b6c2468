#include "support/toolchain_fakes.hpp"

#include <fmt/format.h>

#include "support/toolchain_fixtures.hpp"

namespace halvex_lib::toolchain::test_support {

namespace fs = std::filesystem;

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

fs::path make_file(const fs::path& path, unsigned mode) {
  fs::create_directories(path.parent_path());
  write_file(path, "", mode);
  return path;
}

void make_link(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

fs::path make_fake_node(const fs::path& path, const FakeNode& fake) {
  fs::create_directories(path.parent_path());
  const std::string body = fmt::format(
      "#!/bin/sh\n"
      "if [ \"$1\" = --version ]; then\n"
      "  printf '%s\\n' {}\n"
      "  {}\n"
      "  exit {}\n"
      "fi\n"
      "exec /bin/sh \"$@\"\n",
      sh_quote(fake.version_line), fake.hang ? "exec sleep 60" : ":", fake.exit_code);
  return make_exe(path.parent_path(), path.filename().native(), body);
}

fs::path make_fake_npm(const fs::path& path, const FakeNpm& fake, unsigned mode) {
  fs::create_directories(path.parent_path());
  const std::string body = fmt::format(
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  --version) printf '%s' {}; {} exit {} ;;\n"
      "  prefix) printf '%s' {}; {} exit {} ;;\n"
      "esac\n"
      "exit 99\n",
      sh_quote(fake.version_out), fake.version_hangs ? "exec sleep 60;" : "", fake.version_exit,
      sh_quote(fake.prefix_out), fake.prefix_hangs ? "exec sleep 60;" : "", fake.prefix_exit);
  write_file(path, body, mode);
  return path;
}

fs::path make_fake_adapter(const fs::path& dir, std::string_view reply, int exit_code) {
  fs::create_directories(dir);
  write_file(dir / "reply", reply);
  const std::string body = fmt::format("cat \"${{0%/*}}/reply\"\nexit {}\n", exit_code);
  write_file(dir / "cli.js", body);
  return dir / "cli.js";
}

void write_npm_home(const fs::path& home) {
  fs::create_directories(home);
  write_file(home / ".npmrc", "update-notifier=false\nfund=false\naudit=false\n");
}

WorkingDirectory::WorkingDirectory(const fs::path& dir) : m_previous(fs::current_path()) {
  fs::current_path(dir);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ec;
  fs::current_path(m_previous, ec);
}

}  // namespace halvex_lib::toolchain::test_support
