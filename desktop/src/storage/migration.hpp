#pragma once
// Carries the configuration and the theme files that older versions kept in the desktop's
// per-application configuration directory over into the data home, once: only while the data
// home has no config.json.

#include <cstddef>
#include <filesystem>

#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

// With no config.json in the data home: copies the legacy config.json (written 0600 from its
// creation) and, when the data home has no `themes`, the legacy theme files that the theme
// library would read (at most its document cap). A legacy config.json over the cap of config.json
// is left behind with a WARN, as a larger theme file is (silently): neither stops start-up. Does
// nothing at all when the data home has config.json.
[[nodiscard]] StorageResult<void> migrate_legacy_config(const Environment& env,
                                                        const std::filesystem::path& legacy_dir);

// Copies the regular files of at most `max_file_bytes` directly inside `source` (judged without
// following links) into `target`, replacing files of the same name and keeping their permission
// bits; larger files, subdirectories, links and other entries are skipped. A file whose copy fails
// is not left half-written. `target` is created and ends 0700.
[[nodiscard]] StorageResult<void> copy_dir(const std::filesystem::path& source,
                                           const std::filesystem::path& target,
                                           std::size_t max_file_bytes);

}  // namespace halvex_lib::storage
