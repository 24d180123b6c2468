#pragma once
// What identifies this program to the desktop and to the adapter: its reverse-domain identifier,
// its version, and the wall clock its time stamps are taken from.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "halvex_version.hpp"

namespace halvex_lib {

// The application's reverse-domain identifier: the session-bus name of the single instance, the
// per-user configuration directory older versions used, the login item's file name.
inline constexpr std::string_view kAppId = "io.halvex.Halvex";

// The one version of the program: the shared state's (status and health), runtime.json's
// desktopVersion, and the version the UI compares with the latest release.
inline constexpr std::string_view kAppVersion = HALVEX_VERSION;

// Milliseconds since the Unix epoch (whole seconds times 1000 plus the truncated sub-second
// part); 0 for a time before the epoch.
std::uint64_t now_ms();
std::uint64_t unix_ms(std::chrono::system_clock::time_point at);

}  // namespace halvex_lib
