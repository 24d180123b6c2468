/*
 * Answers a request path from a table of embedded files and unpacks stored bytes. The lookup
 * decodes the path to valid UTF-8, brings it to the table's form with a leading slash, and tries
 * it, then three fall-backs in order. The content type comes from a file name's extension, and
 * decompression is a separate step that knows nothing of the table. Nothing is kept between calls.
 */
#include "host_logic/ui_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "base/result.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::host_logic {

namespace {

constexpr halvex_core::logging::Logger log{"halvex_lib::host::ui_assets"};

// Gives 0 to 15, or -1 for a character that is not a hex digit; the decoder tests for -1 before it
// does arithmetic with the result.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// The length of the well-formed UTF-8 sequence at `at`, or the length of its longest valid
// prefix negated (at least -1) when it is not one, so that each maximal ill-formed part becomes
// one U+FFFD.
int utf8_sequence(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  int length = 0;
  // The second byte's range narrows after four leads: E0 and F0 would otherwise allow overlong
  // forms, ED the surrogates, and F4 code points above U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so they fall through to the rejection.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    const std::size_t index = at + static_cast<std::size_t>(i);
    // The bytes before `i` were good, so -i is the valid prefix: E2 82 41 gives -2, and 41 is then
    // read again as a character of its own.
    if (index >= bytes.size()) return -i;
    const std::uint8_t next = byte(index);
    const std::uint8_t min = i == 1 ? low : 0x80;
    const std::uint8_t max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return -i;
  }
  return length;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const int length = utf8_sequence(bytes, at);
    if (length > 0) {
      out.append(bytes.substr(at, static_cast<std::size_t>(length)));
      at += static_cast<std::size_t>(length);
    } else {
      out.append("\xEF\xBF\xBD");
      // A failed sequence is at least one byte long, never zero, so the loop always moves on.
      at += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

const UiAsset* find(std::span<const UiAsset> table, std::string_view key) {
  for (const UiAsset& asset : table) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path, so "%4" at the end stays as it is. "%41" becomes 4 *
    // 16 + 1 = 65, the letter "A".
    if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
        hex_value(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  // Repair waits until all escapes are bytes, since one character may be spread over several:
  // "%C3%A9" is a single two-byte sequence.
  return to_utf8_lossy(bytes);
}

std::optional<AssetMatch> lookup_ui_asset(std::span<const UiAsset> table, std::string_view path) {
  // This runs before decoding, so a final "%2F" is not removed here.
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string key = percent_decode_path(path);
  if (key.empty()) {
    key = "index.html";
  } else if (key.starts_with('/')) {
    key.erase(0, 1);
  }
  // Table paths start with a slash. "a.js" and "/a.js" both end as "/a.js", and so does "//a.js",
  // which lost one slash above.
  if (!key.starts_with('/')) key.insert(0, "/");

  // The match points into the caller's table, so the table's storage must outlive it.
  if (const UiAsset* asset = find(table, key)) return AssetMatch{asset, LookupRoute::Direct};
  const std::array<std::pair<std::string, LookupRoute>, 3> fall_backs{{
      {key + ".html", LookupRoute::HtmlFile},
      {key + "/index.html", LookupRoute::DirectoryIndex},
      {"/index.html", LookupRoute::EntryPage},
  }};
  for (const auto& [candidate, route] : fall_backs) {
    log.debug("界面文件 {} 不存在，尝试 {}", key, candidate);
    if (const UiAsset* asset = find(table, candidate)) return AssetMatch{asset, route};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  // Looking at the last segment alone keeps a dot in a folder from counting: "/v1.2/app" has no
  // extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view extension = name.substr(dot + 1);
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},   {"svg", "image/svg+xml"},  {"json", "application/json"},
  };
  for (const Type& type : kTypes) {
    // The comparison is exact, so "JS" is not taken for "js" and ends at the default.
    if (type.extension == extension) return type.content_type;
  }
  return "text/html";
}

Result<std::string, DecompressError> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("brotli: out of memory"));
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 16384> chunk{};
  // Output is collected in chunks of 16384 bytes until the decoder stops asking for room. The
  // whole input is on offer from the start, so a request for more input means it was cut short,
  // and that ends the loop too.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    error = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    // Empty input ends here as well, since the decoder still waits for bytes. Input left over
    // after success means something follows the stream.
    error = "truncated or trailing data";
  }
  // The error code is read from the state, so the state may go only after that.
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return std::unexpected("brotli: " + error);
  return out;
}

}  // namespace halvex_lib::host_logic
