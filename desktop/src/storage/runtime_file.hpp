#pragma once
// runtime.json in the data home: how the agent-side adapter learns the hook server's port and the
// bearer token. Written whenever the server is bound or the token changes, removed at exit.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::storage {

// The document's variable members; the fixed ones (schema version 1, transport "http" on
// "127.0.0.1", protocol 1 to 1) are added when it is written.
struct RuntimeFile {
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  std::string auth_token;
  std::string desktop_version;
  std::uint64_t started_at = 0;  // Unix milliseconds
};

// The members in their fixed order, pretty-printed with two spaces, no final newline; fails with
// the JSON writer's text (a token that is not UTF-8).
[[nodiscard]] StorageResult<std::string> runtime_file_text(const RuntimeFile& file);

// The process-wide lock that every write of runtime.json holds: the temporary file's name is the
// same for every write of one process. A caller that must read what it writes (the token) under
// the same lock takes it here and passes it to write_runtime.
[[nodiscard]] std::unique_lock<std::mutex> lock_runtime_file();

// Writes runtime.json for this process: ensure_home, then "runtime.json.{pid}.tmp" created 0600
// and filled, then renamed over runtime.json. On failure runtime.json keeps its previous content,
// and a temporary file that was created is removed again (it may hold the token).
[[nodiscard]] StorageResult<void> write_runtime(const std::unique_lock<std::mutex>& held,
                                                const Environment& env, std::uint16_t port,
                                                std::string_view token,
                                                std::string_view desktop_version,
                                                std::uint64_t started_at);
// The same, taking the lock itself.
[[nodiscard]] StorageResult<void> write_runtime(const Environment& env, std::uint16_t port,
                                                std::string_view token,
                                                std::string_view desktop_version,
                                                std::uint64_t started_at);

// Deletes runtime.json from the data home; creates nothing and reports nothing.
void remove_runtime(const Environment& env);

}  // namespace halvex_lib::storage
