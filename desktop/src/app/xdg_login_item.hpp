#pragma once
// The login item as the XDG autostart rules define it: a desktop entry in
// $XDG_CONFIG_HOME/autostart that starts this program's executable with "--autostart". The desktop
// session reads it at login; nothing in the program reads the argument.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ports.hpp"
#include "storage/environment.hpp"

namespace halvex_lib {

class XdgLoginItem final : public LoginItem {
 public:
  // The entry "<app_id>.desktop" that starts `executable` (an absolute path).
  XdgLoginItem(storage::Environment env, std::filesystem::path executable, std::string app_id);

  // Enabled: the entry exists and is not marked "Hidden=true".
  std::expected<bool, LoginItemError> is_enabled() override;
  // Writes the entry (replacing one that was hidden).
  std::expected<void, LoginItemError> enable() override;
  // Removes the entry; an entry that is not there is no error.
  std::expected<void, LoginItemError> disable() override;

  // Where the entry lives; fails like the user's home directory.
  std::expected<std::filesystem::path, LoginItemError> entry_path() const;

 private:
  storage::Environment m_env;
  std::filesystem::path m_executable;
  std::string m_app_id;
};

// The running program's executable, as an absolute path; the system's text when it is unknown.
std::expected<std::filesystem::path, LoginItemError> current_executable();

// The Exec value that runs `executable` with "--autostart", as it stands in the file: the path
// quoted as one argument (with `"`, `` ` ``, `$` and `\` escaped, `%` doubled), then the file's own
// escapes applied to the whole value (`\` doubled, line breaks as \n and \r).
std::string autostart_exec_value(const std::filesystem::path& executable);

// The whole desktop entry for `executable`.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether the [Desktop Entry] group of the text says "Hidden=true".
bool is_hidden_entry(std::string_view text);

}  // namespace halvex_lib
