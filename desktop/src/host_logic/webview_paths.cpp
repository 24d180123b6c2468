#include "host_logic/webview_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app/app_info.hpp"
#include "base/result.hpp"
#include "logging/logging.hpp"
#include "storage/data_home.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::host_logic {

namespace {

namespace fs = std::filesystem;

constexpr halvex_core::logging::Logger webview_log{"halvex_lib::host"};

// The folder an XDG variable names when it holds an absolute path, else the home's fall-back.
std::optional<fs::path> xdg_base(const storage::Environment& env, std::string_view variable,
                                 const fs::path& fallback) {
  if (auto value = env.non_empty(variable); value && fs::path(*value).is_absolute()) {
    return fs::path(*value);
  }
  if (auto home = env.home_dir()) return *home / fallback;
  return std::nullopt;
}

// Makes the folder private; a failure is logged and the folder is used all the same, as WebKit
// would otherwise fall back to folders of its own choosing. Whether it was created now.
bool make_private_logged(const std::optional<fs::path>& dir) {
  if (!dir) return false;
  auto made = make_private_dir(*dir);
  if (made) return *made;
  webview_log.warn(fmt::format("网页视图目录无法设为私有: {}", made.error()),
                   {halvex_core::logging::field("path", dir->string())});
  return false;
}

}  // namespace

std::optional<fs::path> webview_data_dir(const storage::Environment& env) {
  auto base = xdg_base(env, "XDG_DATA_HOME", fs::path(".local") / "share");
  if (!base) return std::nullopt;
  return *base / kAppId / "webview";
}

std::optional<fs::path> webview_cache_dir(const storage::Environment& env) {
  auto base = xdg_base(env, "XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / kAppId / "webview";
}

std::optional<fs::path> former_webview_cache_dir(const storage::Environment& env) {
  auto base = xdg_base(env, "XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / "halvex";
}

Result<bool, PrivateDirError> make_private_dir(const fs::path& dir) {
  if (auto parents = storage::create_dir_all(dir.parent_path()); !parents) {
    return std::unexpected(parents.error().display());
  }
  // Created 0700 (the umask only narrows it), so WebKit never finds it open.
  const bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST)
    return std::unexpected(storage::OsError::from_errno(errno).display());
  // An existing folder may have been made open by an earlier version.
  if (auto set = storage::set_private_dir_permissions(dir); !set) {
    return std::unexpected(set.error().display());
  }
  return created;
}

WebviewDirs prepare_webview_dirs(const storage::Environment& env) {
  WebviewDirs dirs{webview_data_dir(env), webview_cache_dir(env)};
  make_private_logged(dirs.data);
  if (make_private_logged(dirs.cache)) {
    if (auto former = former_webview_cache_dir(env)) {
      std::error_code ignored;
      fs::remove_all(*former, ignored);
    }
  }
  return dirs;
}

}  // namespace halvex_lib::host_logic
