#include "storage/xdg.hpp"

namespace halvex_lib::storage {

StorageResult<std::filesystem::path> xdg_config_home(const Environment& env) {
  if (auto value = env.non_empty("XDG_CONFIG_HOME")) {
    std::filesystem::path dir(*value);
    if (dir.is_absolute()) return dir;
  }
  auto home = env.home_dir();
  if (!home) return std::unexpected(StorageError::no_home());
  return *home / ".config";
}

}  // namespace halvex_lib::storage
