#pragma once
// Which Host header the hook server answers. The API listens on 127.0.0.1 only, yet a web page can
// still reach it through a host name that its owner points at 127.0.0.1 (DNS rebinding) and then
// read the answers as its own origin. Requests naming any other host are refused before routing.

#include <cstdint>
#include <string_view>

namespace halvex_core::hook_server {

// The refusal's text, sent as text/plain with 403.
inline constexpr std::string_view kHostNotAllowed = "Host not allowed";

// Whether one Host value names this server: "127.0.0.1" or "localhost" (any letter case), alone or
// with ":" and the bound port in decimal digits.
[[nodiscard]] bool is_allowed_host(std::string_view host, std::uint16_t bound_port);

}  // namespace halvex_core::hook_server
