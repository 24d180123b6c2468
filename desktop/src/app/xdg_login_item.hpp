#pragma once
// The login item as the XDG autostart rules define it: a desktop entry in
// $XDG_CONFIG_HOME/autostart that starts this program's executable with "--autostart". The desktop
// session reads it at login; nothing in the program reads the argument.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/ports.hpp"
#include "base/result.hpp"
#include "storage/environment.hpp"

namespace halvex_lib {

using halvex_core::Result;

class XdgLoginItem final : public LoginItem {
 public:
  // The entry "<app_id>.desktop" that starts `program`, this program's lasting path (an absolute
  // path), or the reason there is none (then enabling fails with that text).
  XdgLoginItem(storage::Environment env, Result<std::filesystem::path, LoginItemError> program,
               std::string app_id);

  // Enabled: the entry exists and is not marked "Hidden=true".
  Result<bool, LoginItemError> is_enabled() override;
  // Writes the entry (replacing one that was hidden); fails when the program has no lasting path.
  Result<void, LoginItemError> enable() override;
  // Removes the entry; an entry that is not there is no error.
  Result<void, LoginItemError> disable() override;
  // An enabled entry whose program is missing or lies below a temporary mount is written again for
  // this program (INFO); an entry for another existing program is left alone, and so is every
  // entry while this program has no lasting path.
  void repoint_stale_entry() override;

  // Where the entry lives; fails like the user's home directory.
  Result<std::filesystem::path, LoginItemError> entry_path() const;

 private:
  storage::Environment m_env;
  Result<std::filesystem::path, LoginItemError> m_program;
  std::string m_app_id;
};

// The running program's executable, resolved through /proc/self/exe; the system's text when that
// cannot be read.
Result<std::filesystem::path, LoginItemError> current_executable();

// Whether the path lies below a mount that goes away when the program ends: the folder an AppImage
// is mounted on while it runs ($APPDIR, or any ".mount_*" folder on the way).
bool is_below_temporary_mount(const std::filesystem::path& path, const storage::Environment& env);

// The path that starts this program at the next login: $APPIMAGE when it names an existing regular
// file by an absolute path, else the resolved executable when that is an existing regular file.
// Never a path below a temporary mount, and never /proc/self/exe itself: without a lasting path,
// the reason.
Result<std::filesystem::path, LoginItemError> lasting_program_path(
    const storage::Environment& env,
    const Result<std::filesystem::path, LoginItemError>& executable);

// The Exec value that runs `executable` with "--autostart", as it stands in the file: the path
// quoted as one argument (with `"`, `` ` ``, `$` and `\` escaped, `%` doubled), then the file's own
// escapes applied to the whole value (`\` doubled, line breaks as \n and \r).
std::string autostart_exec_value(const std::filesystem::path& executable);

// The program an Exec value starts (its first argument, the file's escapes and the quoting undone);
// nothing for an empty value.
std::optional<std::string> exec_program(std::string_view value);

// The whole desktop entry for `executable`.
std::string autostart_entry_text(const std::filesystem::path& executable);

// Whether the [Desktop Entry] group of the text says "Hidden=true".
bool is_hidden_entry(std::string_view text);

}  // namespace halvex_lib
