#include "host_logic/webview_paths.hpp"

#include "app/app_info.hpp"

namespace halvex_lib::host {

std::optional<std::filesystem::path> webview_data_dir(const storage::Environment& env) {
  std::filesystem::path base;
  if (auto xdg = env.non_empty("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    base = *xdg;
  } else if (auto home = env.home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / kAppId / "webview";
}

}  // namespace halvex_lib::host
