#include "net/release_sources.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/try.hpp"

namespace halvex_lib::net {
namespace {

using RecordResult = Result<nlohmann::ordered_json, ReleaseSourceError>;

// The product's own repository; the page's update check names the same address.
constexpr const char* kRepositoryAddress = "https://github.com/halvex/halvex";
constexpr const char* kReleaseApiAddress =
    "https://api.github.com/repos/halvex/halvex/releases/latest";
constexpr std::array<const char*, 3> kMirrorPrefixes = {
    "https://ghproxy.net/",
    "https://gh-proxy.com/",
    "https://ghfast.top/",
};

constexpr const char* kCheckerAgent = "Halvex update checker";
constexpr const char* kDownloaderAgent = "Halvex update downloader";
constexpr const char* kAssetSuffix = "amd64.AppImage";
constexpr std::string_view kAllSourcesFailed = "所有更新源暂时不可用，请稍后重试";

// A release record is a few kilobytes; a source that sends more is not one.
constexpr std::size_t kMaxBody = 4 * 1024 * 1024;
// Deeper nesting would only exhaust the stack of the code that copies and writes the record.
constexpr int kMaxDepth = 128;
constexpr long kMaxRedirects = 10;

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlCleanup>;

// One request of a client: its handle, the address it asks and what came back.
struct Transfer {
  Easy easy;
  std::string address;
  std::string body;
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // Answering less than was given makes curl end the transfer with a write error.
  if (length > kMaxBody - transfer.body.size()) return 0;
  transfer.body.append(data, length);
  return length;
}

ReleaseSourceError client_error(CURLcode code) {
  return ReleaseSourceError::client(curl_easy_strerror(code));
}

// The client every request of the release check uses: https only, redirects too, the peer's
// certificate and name verified, one bound for the whole request.
[[nodiscard]] Result<void, ReleaseSourceError> build_client(Transfer& transfer,
                                                            const ReleaseSourceSettings& settings,
                                                            const char* user_agent, bool head) {
  transfer.easy.reset(curl_easy_init());
  if (!transfer.easy) return std::unexpected(client_error(CURLE_FAILED_INIT));
  CURL* easy = transfer.easy.get();
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_USERAGENT, user_agent);
  // Zero would mean no bound at all.
  set(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(settings.request_timeout.count())));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Several clients run on pool threads at once: no signals for name-resolution time-outs.
  set(CURLOPT_NOSIGNAL, 1L);
  if (!settings.ca_file.empty()) {
    set(CURLOPT_CAINFO, settings.ca_file.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (head) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBody));
  }
  set(CURLOPT_WRITEFUNCTION, &collect_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
  if (code != CURLE_OK) return std::unexpected(client_error(code));
  return {};
}

bool is_success(CURL* easy) {
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  return status >= 200 && status <= 299;
}

// Whether the arrays and objects of a JSON text nest no deeper than `limit` (strings skipped).
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The release record in a body, or nothing: an object with a text `tag_name` and an array
// `assets`. Read into a sorted tree, so every object's keys come out in byte order; the suffix
// the page picks its download by is set, and an `html_url` the page would open is kept only when
// it lies under the repository's releases.
std::optional<nlohmann::ordered_json> release_record(std::string_view body,
                                                     const std::string& repository) {
  if (!nesting_within(body, kMaxDepth)) return std::nullopt;
  nlohmann::json record = nlohmann::json::parse(body, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  const auto tag = record.find("tag_name");
  if (tag == record.end() || !tag->is_string()) return std::nullopt;
  const auto assets = record.find("assets");
  if (assets == record.end() || !assets->is_array()) return std::nullopt;
  record["_asset_suffix"] = kAssetSuffix;
  const auto page = record.find("html_url");
  if (page != record.end() && page->is_string() &&
      !is_repository_address(page->get_ref<const std::string&>(), repository, "/releases/")) {
    *page = repository + "/releases/latest";
  }
  return nlohmann::ordered_json(record);
}

// The four sources at once on one multi handle. Dropping it removes every transfer still
// running, which closes its connection.
class SourceRace {
 public:
  SourceRace() : m_multi(curl_multi_init()) {}
  ~SourceRace() {
    for (auto& transfer : m_transfers) {
      if (transfer.easy && m_multi != nullptr) {
        curl_multi_remove_handle(m_multi, transfer.easy.get());
      }
      transfer.easy.reset();
    }
    if (m_multi != nullptr) curl_multi_cleanup(m_multi);
  }
  SourceRace(const SourceRace&) = delete;
  SourceRace& operator=(const SourceRace&) = delete;

  RecordResult run(const ReleaseSourceSettings& settings) {
    if (m_multi == nullptr) return std::unexpected(client_error(CURLE_OUT_OF_MEMORY));
    m_transfers[0].address = settings.release_api_address;
    for (std::size_t i = 0; i < settings.mirror_prefixes.size(); ++i) {
      m_transfers[i + 1].address = settings.mirror_prefixes[i] + settings.release_api_address;
    }
    for (auto& transfer : m_transfers) {
      TRY(build_client(transfer, settings, kCheckerAgent, false));
      // An address curl cannot take leaves its source with nothing.
      if (curl_easy_setopt(transfer.easy.get(), CURLOPT_URL, transfer.address.c_str()) !=
          CURLE_OK) {
        transfer.easy.reset();
        continue;
      }
      if (const CURLMcode code = curl_multi_add_handle(m_multi, transfer.easy.get());
          code != CURLM_OK) {
        return std::unexpected(ReleaseSourceError::client(curl_multi_strerror(code)));
      }
    }
    return race(settings.repository_address);
  }

 private:
  RecordResult race(const std::string& repository) {
    int running = 0;
    for (;;) {
      if (curl_multi_perform(m_multi, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        // The message does not outlive the removal of its handle.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        void* owner = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        auto& transfer = *static_cast<Transfer*>(owner);
        if (auto record = finished(transfer, result, repository)) return *std::move(record);
      }
      if (running == 0) break;
      // Wakes on activity or when curl's next time-out is due, whichever comes first.
      if (curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    return std::unexpected(ReleaseSourceError::all_sources_failed());
  }

  // Takes a finished transfer off the race; its record when it brought a valid one.
  std::optional<nlohmann::ordered_json> finished(Transfer& transfer, CURLcode result,
                                                 const std::string& repository) {
    curl_multi_remove_handle(m_multi, transfer.easy.get());
    const bool success = result == CURLE_OK && is_success(transfer.easy.get());
    transfer.easy.reset();
    if (!success) return std::nullopt;
    try {
      return release_record(transfer.body, repository);
    } catch (const std::exception&) {
      // A source whose answer cannot be handled (memory) has given nothing.
      return std::nullopt;
    }
  }

  CURLM* m_multi;
  std::array<Transfer, 4> m_transfers;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
}

Url parse_url(std::string_view address, unsigned flags) {
  Url url(curl_url());
  if (!url) return nullptr;
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view segment =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool has_forbidden_byte(std::string_view address) {
  return std::ranges::any_of(address, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f || c == '\\';
  });
}

bool has_encoded_separator(std::string_view address) {
  std::string lower(address);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  for (const std::string_view encoded : {"%2e", "%2f", "%5c"}) {
    if (lower.find(encoded) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

ReleaseSourceSettings default_release_source_settings() {
  ReleaseSourceSettings settings;
  settings.release_api_address = kReleaseApiAddress;
  for (std::size_t i = 0; i < kMirrorPrefixes.size(); ++i) {
    settings.mirror_prefixes[i] = kMirrorPrefixes[i];
  }
  settings.repository_address = kRepositoryAddress;
  return settings;
}

void init_https_globals() {
  static std::once_flag once;
  // A failure here shows later as a client that cannot be built, reported by the command.
  std::call_once(once, [] { static_cast<void>(curl_global_init(CURL_GLOBAL_DEFAULT)); });
}

bool is_repository_address(std::string_view address, std::string_view repository_address,
                           std::string_view under) {
  const std::string prefix = std::string(repository_address) + std::string(under);
  if (!address.starts_with(prefix)) return false;
  // Browsers read a backslash as "/" and decode these, so either could leave the repository.
  if (has_forbidden_byte(address) || has_encoded_separator(address)) return false;
  // The path as written: curl would otherwise resolve the dot segments away before we look.
  const Url url = parse_url(address, CURLU_PATH_AS_IS);
  const Url repository = parse_url(repository_address, 0);
  if (!url || !repository) return false;
  if (url_part(url.get(), CURLUPART_SCHEME) != "https") return false;
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host != url_part(repository.get(), CURLUPART_HOST)) return false;
  const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port || port != url_part(repository.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    return false;
  }
  if (url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
      url_part(url.get(), CURLUPART_QUERY)) {
    return false;
  }
  const auto path = url_part(url.get(), CURLUPART_PATH);
  return path && !has_dot_segment(*path);
}

ReleaseSourceError ReleaseSourceError::all_sources_failed() {
  return {Kind::AllSourcesFailed, std::string(kAllSourcesFailed)};
}

Result<nlohmann::ordered_json, ReleaseSourceError> fetch_release_record(
    const ReleaseSourceSettings& settings) {
  SourceRace race;
  return race.run(settings);
}

Result<std::string, ReleaseSourceError> reachable_download_address(
    const ReleaseSourceSettings& settings, const std::string& download_url) {
  Transfer transfer;
  TRY(build_client(transfer, settings, kDownloaderAgent, true));
  std::vector<std::string> candidates;
  for (const auto& prefix : settings.mirror_prefixes) candidates.push_back(prefix + download_url);
  candidates.push_back(download_url);
  for (const auto& candidate : candidates) {
    transfer.body.clear();
    if (curl_easy_setopt(transfer.easy.get(), CURLOPT_URL, candidate.c_str()) != CURLE_OK) {
      continue;
    }
    if (curl_easy_perform(transfer.easy.get()) == CURLE_OK && is_success(transfer.easy.get())) {
      // The address that was asked, not where its redirects ended.
      return candidate;
    }
  }
  return settings.repository_address + "/releases/latest";
}

}  // namespace halvex_lib::net
