#pragma once
// The process's environment, home directory and working directory, read once at start-up and
// passed down to whatever needs them. The environment is never read again nor changed afterwards:
// getenv/setenv are not safe while other threads run, and tests build their own snapshot.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex_lib::toolchain {

struct HostEnv {
  // Every NAME=value entry in the environment's own order; names and values are raw bytes.
  std::vector<std::pair<std::string, std::string>> variables;
  // $HOME when set and not empty, else the password database's entry for the user.
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> cwd;

  [[nodiscard]] static HostEnv from_process();

  // The value of the first variable with exactly this name.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every variable of that name by one entry at the end (for tests and callers that
  // build a snapshot by hand).
  void set(std::string name, std::string value);
  void remove(std::string_view name);
};

}  // namespace halvex_lib::toolchain
