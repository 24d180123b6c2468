#pragma once
// Where the program looks up its environment variables and the user's home directory. The
// program reads the process's own; tests hand in fixed values, so that no test has to change the
// process environment while other threads run.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace halvex_lib::storage {

class Environment {
 public:
  using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
  using HomeLookup = std::function<std::optional<std::filesystem::path>()>;

  Environment(Lookup lookup, HomeLookup home);

  // The process's variables; the home directory is HOME when it is set and not empty, else the
  // home directory of the user's entry in the password database.
  static Environment process();
  // Fixed variables and a fixed home directory (nothing: no home directory).
  static Environment fixed(std::map<std::string, std::string, std::less<>> variables,
                           std::optional<std::filesystem::path> home);

  // The variable's value; nothing when it is not set.
  std::optional<std::string> variable(std::string_view name) const;
  // The variable's value when it is set and not empty.
  std::optional<std::string> non_empty(std::string_view name) const;
  // The user's home directory, if one can be determined.
  std::optional<std::filesystem::path> home_dir() const;

 private:
  Lookup m_lookup;
  HomeLookup m_home;
};

// The home directory the password database gives the current user; nothing when it has none.
[[nodiscard]] std::optional<std::filesystem::path> password_database_home();

}  // namespace halvex_lib::storage
