#pragma once
// The HTTPS client of the release check: the latest release record of the product, asked of the
// release service directly and through three mirrors at once, and the first of the mirrors (then
// the address itself) that answers for one of its downloads. Both calls block: run them on the
// pool for blocking work.

#include <array>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace halvex_lib::net {

using halvex_core::Result;

// Where the release check asks, and how long it waits. The program uses the built-in defaults;
// tests pass their own addresses, a shorter time-out and the CA of their stub.
struct ReleaseSourceSettings {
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
ReleaseSourceSettings default_release_source_settings();

// The HTTP client's process-wide set-up. The program calls it once at the start of main, before
// any thread starts; tests call it before their first request.
void init_https_globals();

// Why the release check has nothing: a client that could not be built (the client library's
// text), or no source that gave a valid record ("所有更新源暂时不可用，请稍后重试").
class [[nodiscard]] ReleaseSourceError {
 public:
  enum class Kind { Client, AllSourcesFailed };

  static ReleaseSourceError client(std::string text) { return {Kind::Client, std::move(text)}; }
  static ReleaseSourceError all_sources_failed();

  Kind kind() const { return m_kind; }
  const std::string& display() const { return m_text; }

 private:
  ReleaseSourceError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
  Kind m_kind;
  std::string m_text;
};

// The first valid release record from the four sources in the order they finish (sorted keys,
// `_asset_suffix` set, a foreign `html_url` replaced by the latest-release page).
[[nodiscard]] Result<nlohmann::ordered_json, ReleaseSourceError> fetch_release_record(
    const ReleaseSourceSettings& settings);

// The first of the mirrors and then `download_url` itself that answers a HEAD request, as the
// address requested; the latest-release page when none does.
[[nodiscard]] Result<std::string, ReleaseSourceError> reachable_download_address(
    const ReleaseSourceSettings& settings, const std::string& download_url);

// Whether `address` names something under `repository_address` followed by `under` and nothing
// else: it starts with that text byte for byte, is https on the repository's host and port, has
// no user, no query, no "." or ".." path segment, no encoded dot, slash or backslash, no
// backslash, space or control character.
[[nodiscard]] bool is_repository_address(std::string_view address,
                                         std::string_view repository_address,
                                         std::string_view under);

}  // namespace halvex_lib::net
