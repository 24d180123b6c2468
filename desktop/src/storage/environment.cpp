#include "storage/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace halvex_lib::storage {

std::optional<std::filesystem::path> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
}

Environment::Environment(Lookup lookup, HomeLookup home)
    : m_lookup(std::move(lookup)), m_home(std::move(home)) {}

Environment Environment::process() {
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto home = [lookup]() -> std::optional<std::filesystem::path> {
    if (auto value = lookup("HOME"); value && !value->empty()) return std::filesystem::path(*value);
    return password_database_home();
  };
  return Environment(lookup, home);
}

Environment Environment::fixed(std::map<std::string, std::string, std::less<>> variables,
                               std::optional<std::filesystem::path> home) {
  auto lookup = [variables =
                     std::move(variables)](std::string_view name) -> std::optional<std::string> {
    if (auto it = variables.find(name); it != variables.end()) return it->second;
    return std::nullopt;
  };
  return Environment(std::move(lookup), [home = std::move(home)] { return home; });
}

std::optional<std::string> Environment::variable(std::string_view name) const {
  return m_lookup(name);
}

std::optional<std::string> Environment::non_empty(std::string_view name) const {
  auto value = m_lookup(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> Environment::home_dir() const {
  return m_home();
}

}  // namespace halvex_lib::storage
