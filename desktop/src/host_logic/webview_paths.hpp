#pragma once
// Where the web view keeps the page's website data (local storage) and its caches, so that they
// survive restarts; both hold what the page stored (theme drafts, settings, the update check), so
// they are folders that only this user can enter.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/text_error.hpp"
#include "storage/environment.hpp"

namespace halvex_lib::host_logic {

using halvex_core::Result;

// A web-view folder that could not be made private, with the system's text.
using PrivateDirError = halvex_core::base::TextError<struct PrivateDirArea>;

// $XDG_DATA_HOME/<app id>/webview when that variable holds an absolute path, else
// ~/.local/share/<app id>/webview; nothing without a home directory.
std::optional<std::filesystem::path> webview_data_dir(const storage::Environment& env);

// $XDG_CACHE_HOME/<app id>/webview when that variable holds an absolute path, else
// ~/.cache/<app id>/webview; nothing without a home directory.
std::optional<std::filesystem::path> webview_cache_dir(const storage::Environment& env);

// The cache folder that WebKit filled by itself before it was given webview_cache_dir:
// $XDG_CACHE_HOME/halvex (or ~/.cache/halvex).
std::optional<std::filesystem::path> former_webview_cache_dir(const storage::Environment& env);

// Creates `dir` (and its missing parents) with the folder itself 0700, or sets an existing one
// to 0700. Whether the folder was created now, or the system's text of what failed.
Result<bool, PrivateDirError> make_private_dir(const std::filesystem::path& dir);

// The two folders handed to WebKit (nothing without a home directory).
struct WebviewDirs {
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> cache;
};

// Makes both folders private before WebKit sees them; a folder that cannot be made so is logged
// as WARN and used all the same. When the cache folder is created for the first time, the former
// cache folder is removed with everything in it: from then on WebKit writes its cache only to the
// new one.
WebviewDirs prepare_webview_dirs(const storage::Environment& env);

}  // namespace halvex_lib::host_logic
