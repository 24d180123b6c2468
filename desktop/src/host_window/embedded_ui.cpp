/*
 * Looks up an embedded host file by exact name, scanning the table linearly.
 */
#include "host_window/embedded_ui.hpp"

namespace halvex_lib::host_window {

std::string_view host_file(std::string_view name) {
  for (const EmbeddedFile& file : host_files()) {
    if (file.name == name) return file.bytes;
  }
  return {};
}

}  // namespace halvex_lib::host_window
