#include "support/temp_home.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvex_lib::test_support {

namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string pattern = (fs::temp_directory_path() / "halvex-desktop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_root = pattern;
  fs::create_directories(home());
}

TempHome::~TempHome() {
  std::error_code ignored;
  // Directories a test made unreadable or unwritable must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(m_root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(m_root, ignored);
}

storage::Environment TempHome::environment() const {
  auto variables = m_variables;
  variables.try_emplace("HALVEX_HOME", data_home().string());
  variables.try_emplace("HOME", home().string());
  return storage::Environment::fixed(std::move(variables), home());
}

storage::Environment TempHome::environment_without_data_home() const {
  auto variables = m_variables;
  variables.erase("HALVEX_HOME");
  variables.try_emplace("HOME", home().string());
  return storage::Environment::fixed(std::move(variables), home());
}

void TempHome::set(std::string name, std::string value) {
  m_variables[std::move(name)] = std::move(value);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

int ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  if (pid < 0) throw std::runtime_error("fork failed");
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace halvex_lib::test_support
