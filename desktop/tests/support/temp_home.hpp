#pragma once
// A temporary directory standing in for the user's home and the data home, removed at the end of
// the test, with an Environment that points there (no process environment is touched).

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "storage/environment.hpp"

namespace halvex_lib::test_support {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  // The temporary directory itself.
  const std::filesystem::path& root() const { return m_root; }
  // The user's home directory (root/home, created).
  std::filesystem::path home() const { return m_root / "home"; }
  // The data home that environment() names in HALVEX_HOME (root/data; not created).
  std::filesystem::path data_home() const { return m_root / "data"; }

  // The variables set here, with HALVEX_HOME = data_home() and HOME = home() unless set here.
  storage::Environment environment() const;
  // The same without HALVEX_HOME, so that the data home is home()/.halvex.
  storage::Environment environment_without_data_home() const;

  // Adds or replaces a variable of the environments made afterwards.
  void set(std::string name, std::string value);

 private:
  std::filesystem::path m_root;
  std::map<std::string, std::string, std::less<>> m_variables;
};

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Writes a file, creating or truncating it.
void write_file(const std::filesystem::path& path, std::string_view contents);
// The permission bits of a path (not following a link); 0 when it does not exist.
unsigned mode_of(const std::filesystem::path& path);

// The id of a process that has ended and was reaped: the owner of a file an ended writer left.
int ended_process_id();

}  // namespace halvex_lib::test_support
