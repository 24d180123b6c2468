#pragma once
// Fixtures of the toolchain tests: a temporary directory, executable scripts written safely before
// anything is spawned, and lookups on the test process's PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvex_lib::toolchain::test_support {

// A new directory under the system's temporary directory, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Writes `bytes` to `path` (created or truncated) with `mode`; the descriptor is close-on-exec
// and closed before returning. Throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// An executable script `dir/name`: written, closed and given mode 0755 before it returns, so a
// child started by another thread never holds it open for writing (ETXTBSY on exec).
std::filesystem::path make_exe(const std::filesystem::path& dir, std::string_view name,
                               std::string_view body);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// The file's permission bits, or nothing when it cannot be examined.
std::optional<unsigned> mode_of(const std::filesystem::path& path);

// The first executable file named `name` in the test process's PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace halvex_lib::toolchain::test_support
