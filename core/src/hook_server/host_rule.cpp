#include "hook_server/host_rule.hpp"

#include <boost/beast/core/string.hpp>

namespace halvex_core::hook_server {

bool is_allowed_host(std::string_view host, std::uint16_t bound_port) {
  std::string_view name = host;
  const auto colon = host.find(':');
  if (colon != std::string_view::npos) {
    name = host.substr(0, colon);
    const std::string_view digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    unsigned port = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port != bound_port) return false;
  }
  return name == "127.0.0.1" || boost::beast::iequals(name, "localhost");
}

}  // namespace halvex_core::hook_server
