#pragma once
// The release check: the latest release record of the product, asked of the release service
// directly and through three mirrors at once, and a reachable address for one of its downloads.
// Both commands only read the network; neither touches the application's state.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/command_bodies.hpp"

namespace halvex_lib::commands {

// Where the release check asks, and how long it waits. The program uses the built-in defaults;
// tests pass their own addresses, a shorter time-out and the CA of their stub.
struct ReleaseCheckSettings {
  // The release service's latest-release endpoint of the product repository.
  std::string release_api_address;
  // Each an https address of a mirror service ending in "/", followed by a whole address to fetch
  // it through that mirror. Tried in this order.
  std::array<std::string, 3> mirror_prefixes;
  // The repository's web address, without a trailing "/".
  std::string repository_address;
  // The bound of each request as a whole: connect, send, headers and body.
  std::chrono::milliseconds request_timeout{5000};
  // A PEM file of the only certificate authorities to trust, in place of the system's store.
  // Empty: the system's store. Verification is on either way.
  std::filesystem::path ca_file;
};

// The built-in addresses and the 5 s time-out.
ReleaseCheckSettings default_release_check_settings();

// The HTTP client's process-wide set-up. The program calls it once at the start of main, before
// any thread starts; tests call it before their first request.
void init_release_check_globals();

// The first valid release record from the four sources in the order they finish (sorted keys,
// `_asset_suffix` set, a foreign `html_url` replaced by the latest-release page), or
// "UPDATE_CHECK_FAILED" when none gives one. The requests run on `blocking`.
[[nodiscard]] boost::asio::awaitable<CommandResult> fetch_latest_release(
    ReleaseCheckSettings settings, boost::asio::any_io_executor blocking);

// The first of the mirrors and then the address itself that answers a HEAD request, as the text
// requested; the latest-release page when none does. "BAD_REQUEST" without any request when the
// address is not a release download of the repository. The requests run on `blocking`.
[[nodiscard]] boost::asio::awaitable<CommandResult> resolve_update_download_url(
    ReleaseCheckSettings settings, boost::asio::any_io_executor blocking, std::string download_url);

// Whether `address` names something under `repository_address` followed by `under` and nothing
// else: it starts with that text byte for byte, is https on the repository's host and port, has
// no user, no query, no "." or ".." path segment, no encoded dot, slash or backslash, no
// backslash, space or control character.
[[nodiscard]] bool is_repository_address(std::string_view address,
                                         std::string_view repository_address,
                                         std::string_view under);

// Plugs both commands into their rows, asking where `settings` say. The bodies use only the
// handle's pool for blocking work.
void plug_release_check(CommandBodies& bodies, ReleaseCheckSettings settings);

}  // namespace halvex_lib::commands
