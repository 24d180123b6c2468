#include "storage/runtime_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/try.hpp"
#include "storage/data_home.hpp"
#include "storage/posix_file.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;

std::mutex& runtime_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Creates the temporary file afresh with mode 0600 (whatever the umask), so that the token is
// never readable by others; a stale file of that name, or a link planted there, is removed first
// instead of being written through. Once it is created, a failure removes it again: it may hold
// part of the token.
StorageResult<void> write_temporary(const fs::path& temp, std::string_view text) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
    return std::unexpected(StorageError::os(errno));
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(StorageError::os(errno));
  StorageResult<void> result;
  if (::fchmod(fd, 0600) != 0) {
    result = std::unexpected(StorageError::os(errno));
  } else {
    result = write_all(fd, text);
  }
  if (::close(fd) != 0 && result) result = std::unexpected(StorageError::os(errno));
  if (!result) (void)::unlink(temp.c_str());
  return result;
}

}  // namespace

StorageResult<std::string> runtime_file_text(const RuntimeFile& file) {
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = 1;
  doc["transport"] = {{"type", "http"}, {"host", "127.0.0.1"}, {"port", file.port}};
  doc["pid"] = file.pid;
  doc["authToken"] = file.auth_token;
  doc["desktopVersion"] = file.desktop_version;
  doc["protocol"] = {{"min", 1}, {"max", 1}};
  doc["startedAt"] = file.started_at;
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(StorageError::text(e.what()));
  }
}

std::unique_lock<std::mutex> lock_runtime_file() {
  return std::unique_lock<std::mutex>(runtime_file_mutex());
}

StorageResult<void> write_runtime(const std::unique_lock<std::mutex>& held, const Environment& env,
                                  std::uint16_t port, std::string_view token,
                                  std::string_view desktop_version, std::uint64_t started_at) {
  if (held.mutex() != &runtime_file_mutex() || !held.owns_lock()) {
    throw std::logic_error("write_runtime needs the runtime-file lock");
  }
  const fs::path home = TRY(ensure_home(env));
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const fs::path target = home / "runtime.json";
  const fs::path temp = home / fmt::format("runtime.json.{}.tmp", pid);
  const RuntimeFile record{port, pid, std::string(token), std::string(desktop_version), started_at};
  const std::string text = TRY(runtime_file_text(record));
  TRY(write_temporary(temp, text));
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(temp.c_str());
    return std::unexpected(StorageError::os(error));
  }
  return {};
}

StorageResult<void> write_runtime(const Environment& env, std::uint16_t port,
                                  std::string_view token, std::string_view desktop_version,
                                  std::uint64_t started_at) {
  const auto held = lock_runtime_file();
  return write_runtime(held, env, port, token, desktop_version, started_at);
}

void remove_runtime(const Environment& env) {
  auto home = halvex_home(env);
  if (!home) return;
  const fs::path target = *home / "runtime.json";
  (void)::unlink(target.c_str());
}

}  // namespace halvex_lib::storage
