#include <csignal>

#include "base/open_file_limit.hpp"
#include "commands/release_check.hpp"
#include "host_window/program.hpp"

int main(int, char** argv) {
  // Before any thread exists: the HTTPS library's global set-up is not thread-safe.
  halvex_lib::commands::init_release_check_globals();
  // A peer that closes its end must not end the program.
  std::signal(SIGPIPE, SIG_IGN);
  halvex_core::base::raise_open_file_limit();
  return halvex_lib::host_window::run(argv[0]);
}
