#pragma once
// The release check's two commands over the HTTPS client in net/: the latest release record, and
// a reachable address for one of its downloads. Both only read the network; neither touches the
// application's state.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>

#include "commands/command_bodies.hpp"
#include "net/release_sources.hpp"

namespace halvex_lib::commands {

using ReleaseCheckSettings = net::ReleaseSourceSettings;
using net::is_repository_address;

// The built-in addresses and the 5 s time-out.
inline ReleaseCheckSettings default_release_check_settings() {
  return net::default_release_source_settings();
}

// The HTTP client's process-wide set-up (see net::init_https_globals).
inline void init_release_check_globals() {
  net::init_https_globals();
}

// The first valid release record from the four sources in the order they finish, or
// "UPDATE_CHECK_FAILED" when none gives one. The requests run on `blocking`.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_latest_release(
    ReleaseCheckSettings settings, boost::asio::any_io_executor blocking);

// The first of the mirrors and then the address itself that answers a HEAD request, as the text
// requested; the latest-release page when none does. "BAD_REQUEST" without any request when the
// address is not a release download of the repository. The requests run on `blocking`.
[[nodiscard]] boost::asio::awaitable<CommandResult> resolve_update_download_url(
    ReleaseCheckSettings settings, boost::asio::any_io_executor blocking, std::string download_url);

// Plugs both commands into their rows, asking where `settings` say. The bodies use only the
// handle's pool for blocking work.
void plug_release_check(CommandBodies& bodies, ReleaseCheckSettings settings);

}  // namespace halvex_lib::commands
