// The lookup of the window's scheme over a small table: which entry every request path reaches,
// with which content type, and that a brotli body comes back as it went in.
#include "host_logic/ui_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace halvex_lib::host_logic {
namespace {

// Encodes in one call: the buffer gets the worst-case size, and `size` goes in as that capacity
// and comes back as the number of bytes written.
std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  const bool done =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                            text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(done);
  // Cuts off the unused rest of the worst-case buffer. Left in place, its NUL bytes would follow
  // the stream as trailing data, which the decoder has to refuse.
  out.resize(size);
  return out;
}

// The bytes are plain words, a different one per entry, so a test sees from them alone which entry
// was reached. The last two paths are spelled as UTF-8 bytes: C3 A9 is é, and EF BF BD is U+FFFD.
constexpr UiAsset kTable[] = {
    {"/index.html", "entry"},
    {"/favicon.svg", "icon"},
    {"/assets/index-Cq9G.js", "script"},
    {"/assets/index-hiqS.css", "style"},
    {"/about.html", "about"},
    {"/docs/index.html", "docs"},
    {"/caf\xC3\xA9.js", "cafe"},
    {"/\xEF\xBF\xBD.js", "replacement"},
};

// Paths are unescaped before they are compared: "/caf%C3%A9.js" reaches the seventh entry, and
// "/%FF.js", which is not valid UTF-8, reaches the eighth. A path that matches nothing, such as
// the dot segments or a megabyte of "a", ends at the entry page and not in an error.
TEST(UiAssetLookup, EveryPathEndsAtAnEntryOrTheEntryPage) {
  struct Case {
    const char* name;
    std::string path;
    std::string_view expected_bytes;
    LookupRoute route;
  };
  const Case cases[] = {
      {"root", "/", "entry", LookupRoute::Direct},
      {"empty path", "", "entry", LookupRoute::Direct},
      {"entry page by name", "/index.html", "entry", LookupRoute::Direct},
      {"name without slash", "index.html", "entry", LookupRoute::Direct},
      {"script", "/assets/index-Cq9G.js", "script", LookupRoute::Direct},
      {"encoded slash after /assets", "/assets%2Findex-Cq9G.js", "script", LookupRoute::Direct},
      {"lower-case escape", "/assets%2findex-Cq9G.js", "script", LookupRoute::Direct},
      {"one trailing slash removed", "/assets/index-Cq9G.js/", "script", LookupRoute::Direct},
      {"double leading slash", "//index.html", "entry", LookupRoute::Direct},
      {"route /devices", "/devices", "entry", LookupRoute::EntryPage},
      {"route /devices/", "/devices/", "entry", LookupRoute::EntryPage},
      {"route /themes", "/themes", "entry", LookupRoute::EntryPage},
      {"html fall-back", "/about", "about", LookupRoute::HtmlFile},
      {"directory index fall-back", "/docs", "docs", LookupRoute::DirectoryIndex},
      {"directory with slash", "/docs/", "docs", LookupRoute::DirectoryIndex},
      {"encoded UTF-8 name", "/caf%C3%A9.js", "cafe", LookupRoute::Direct},
      {"bad UTF-8 becomes U+FFFD", "/%FF.js", "replacement", LookupRoute::Direct},
      {"truncated sequence becomes U+FFFD", "/%E2%82.js", "replacement", LookupRoute::Direct},
      {"NUL byte", "/index.html%00", "entry", LookupRoute::EntryPage},
      {"encoded dot segments", "/%2e%2e/%2e%2e/etc/passwd", "entry", LookupRoute::EntryPage},
      {"plain dot segments", "/../../etc/passwd", "entry", LookupRoute::EntryPage},
      {"bad escape stays literal", "/%zzindex.html", "entry", LookupRoute::EntryPage},
      {"escape cut short", "/index.html%4", "entry", LookupRoute::EntryPage},
      {"huge path", "/" + std::string(1 << 20, 'a'), "entry", LookupRoute::EntryPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto match = lookup_ui_asset(kTable, c.path);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->asset->bytes, c.expected_bytes);
    // The bytes cannot tell a hit from a fall-back: "/index.html" and "/devices" both give
    // "entry", the first as Direct, the second as EntryPage.
    EXPECT_EQ(match->route, c.route);
  }
}

// The table holds neither "/devices.html" nor "/devices/index.html", so this path passes the HTML
// file and the directory index and ends at the entry page, with three records on the way.
TEST(UiAssetLookup, EachFallBackTakenIsLoggedAtDebug) {
  halvex_core::test_support::LogCapture capture;
  ASSERT_TRUE(lookup_ui_asset(kTable, "/devices").has_value());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) {
    EXPECT_EQ(record.level, halvex_core::logging::Level::Debug);
  }
  EXPECT_NE(records.back().message.find("/index.html"), std::string::npos);

  // A second capture, so that the records of the lookup above do not count. A direct hit must
  // leave it empty.
  halvex_core::test_support::LogCapture direct;
  ASSERT_TRUE(lookup_ui_asset(kTable, "/index.html").has_value());
  EXPECT_TRUE(direct.records().empty());
}

// The last fall-back is itself a table entry. Without "/index.html" an unknown path gives no
// match, while exact names are still found.
TEST(UiAssetLookup, ATableWithoutEntryPageFindsNothingForUnknownPaths) {
  constexpr UiAsset kNoEntry[] = {{"/app.js", "script"}};
  EXPECT_FALSE(lookup_ui_asset(kNoEntry, "/devices").has_value());
  EXPECT_TRUE(lookup_ui_asset(kNoEntry, "/app.js").has_value());
}

// Names with no extension, and extensions outside the known set such as ".woff2", get text/html. A
// dot in a folder name does not change that for "/assets.d/readme".
TEST(UiAssetContentType, ByExtension) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Cq9G.js", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/index-hiqS.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/LICENSE", "text/html"},
      {"/assets.d/readme", "text/html"},
      {"/font.woff2", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path), c.type);
  }
}

TEST(UiAssetBrotli, RoundTripsAndRefusesDamagedData) {
  std::string text = "<!doctype html>";
  // Makes a text of 88,905 bytes that repeats itself, so it unpacks to far more than its
  // compressed size. The two Chinese characters take three bytes each.
  for (int i = 0; i < 5000; ++i) text += "<p>第" + std::to_string(i) + "行</p>\n";
  const std::string compressed = compress(text);
  // The damaged cases below are cut from this stream, so the test stops if the intact one does not
  // come back.
  ASSERT_EQ(brotli_decompress(compressed), text);
  // Empty text still has a stream of its own, and decoding it must give an empty value, not an
  // error.
  EXPECT_EQ(brotli_decompress(compress("")), "");

  struct Case {
    const char* name;
    std::string bytes;
  };
  // Half a stream, a whole stream with four bytes after it, and bytes that never were one. The
  // second decodes fully before the junk, so success at the end of the stream is not enough.
  const Case cases[] = {
      {"truncated", compressed.substr(0, compressed.size() / 2)},
      {"trailing bytes", compressed + "junk"},
      {"not brotli", "\xff\xff\xff\xff not brotli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = brotli_decompress(c.bytes);
    // Has to stop the case, because error() may be read only when there is no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().display().starts_with("brotli: ")) << result.error();
  }
}

}  // namespace
}  // namespace halvex_lib::host_logic
