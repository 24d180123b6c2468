#include "toolchain/unix/host_env.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "storage/environment.hpp"

namespace halvex_lib::toolchain {

HostEnv HostEnv::from_process() {
  HostEnv env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env.variables.emplace_back(std::string(text.substr(0, equals)),
                               std::string(text.substr(equals + 1)));
  }
  if (auto home = env.get("HOME"); home && !home->empty()) {
    env.home = std::filesystem::path(std::string(*home));
  } else {
    env.home = storage::password_database_home();
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) env.cwd = std::move(cwd);
  return env;
}

std::optional<std::string_view> HostEnv::get(std::string_view name) const {
  for (const auto& [key, value] : variables) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

void HostEnv::set(std::string name, std::string value) {
  remove(name);
  variables.emplace_back(std::move(name), std::move(value));
}

void HostEnv::remove(std::string_view name) {
  std::erase_if(variables, [&](const auto& entry) { return entry.first == name; });
}

}  // namespace halvex_lib::toolchain
