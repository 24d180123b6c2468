#pragma once
// Where the web view keeps the page's website data (local storage), so that it survives restarts.

#include <filesystem>
#include <optional>

#include "storage/environment.hpp"

namespace halvex_lib::host {

// $XDG_DATA_HOME/<app id>/webview when that variable holds an absolute path, else
// ~/.local/share/<app id>/webview; nothing without a home directory.
std::optional<std::filesystem::path> webview_data_dir(const storage::Environment& env);

}  // namespace halvex_lib::host
