#pragma once
// The files the program carries: the web UI's build (compressed), its content-security policy,
// the page's bridge script and the window icon. Generated at build time.

#include <span>
#include <string_view>

#include "host_logic/ui_assets.hpp"

namespace halvex_lib::host_window {

// One embedded file as the generated tables hold it.
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};

// The UI build's files by request path, brotli-compressed.
std::span<const host_logic::UiAsset> ui_assets();

// The policy file of the UI build, the bridge script and the 32 x 32 RGBA window icon.
std::span<const EmbeddedFile> host_files();

// One of host_files() by name ("csp.txt", "bridge-shim.js", "icon-32x32.rgba"); empty when absent.
std::string_view host_file(std::string_view name);

}  // namespace halvex_lib::host_window
