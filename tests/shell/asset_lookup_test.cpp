/*
 * Tests the lookup, decompression and MIME typing of the embedded page assets against fixture
 * files on disk. find_asset maps a request path to an entry. serve_asset also decompresses the
 * entry, and each body must equal the file at the fixture prefix plus the entry's key. Damaged
 * Brotli data and an empty asset set must give errors or null rather than a body.
 */
#include "shell/asset_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pellwick::shell {
namespace {

// Binary mode keeps the bytes exact for comparison; a file that cannot be opened reads as an empty
// string, so the comparison fails.
std::string read_fixture(const std::string& key) {
  std::ifstream in(std::string(PELLWICK_FIXTURE_PAGE) + key, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AssetLookup, RequestPathsFindTheirEntries) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Any path without its own entry falls back to /index.html. A trailing slash is dropped, a bare
  // name is also tried with .html, and a directory name is also tried with /index.html.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/idle", "/index.html"},
      {"/idle/", "/index.html"},
      {"/quit", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/assets/fixture.css", "/assets/fixture.css"},
      {"/assets/fixture.css/", "/assets/fixture.css"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/nested", "/nested/index.html"},
      {"/nested/", "/nested/index.html"},
      {"/ASSETS/fixture.css", "/index.html"},  // keys are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const EmbeddedAsset* asset = find_asset(embedded_assets(), c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->key, c.key);
  }
}

TEST(AssetLookup, EveryEntryDecompressesToItsFile) {
  const EmbeddedAssets& assets = embedded_assets();
  // The fixture page holds five entries; each one must round-trip through serve_asset.
  ASSERT_EQ(assets.count, 5u);
  for (std::size_t i = 0; i < assets.count; ++i) {
    const std::string key(assets.entries[i].key);
    SCOPED_TRACE(key);
    Result<ServedAsset> served = serve_asset(assets, key);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served->body, read_fixture(key));
    EXPECT_EQ(served->key, key);
  }
  Result<ServedAsset> css = serve_asset(assets, "/assets/fixture.css");
  ASSERT_TRUE(css.ok());
  EXPECT_EQ(css->mime_type, "text/css");
}

TEST(AssetLookup, DamagedOrMissingEntriesAreErrors) {
  const EmbeddedAsset* index = embedded_assets().find("/index.html");
  ASSERT_NE(index, nullptr);
  // Dropping the last three bytes must make Brotli fail rather than return a short body.
  EXPECT_FALSE(brotli_decompress(index->data, index->size - 3).ok());  // truncated
  std::string garbage(index->size, '\xff');
  EXPECT_FALSE(
      brotli_decompress(reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size())
          .ok());

  // With no entries there is nothing to fall back to: lookup gives null and serving fails, even
  // for a path that would otherwise map to /index.html.
  const EmbeddedAssets empty{};
  EXPECT_EQ(find_asset(empty, "/"), nullptr);
  EXPECT_FALSE(serve_asset(empty, "/idle").ok());
}

TEST(AssetLookup, MimeTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-3f2a.js", "text/javascript"},
      {"/assets/index-9c1b.css", "text/css"},
      {"/ellipse.svg", "image/svg+xml"},
      {"/logo.PNG", "image/png"},
      {"/font.woff2", "font/woff2"},
      {"/dir.v2/README", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
  };
  // The extension is matched without regard to case, a dot in a directory name is not an
  // extension, and no extension gives application/octet-stream.
  for (const auto& [key, type] : cases) EXPECT_EQ(mime_type_for(key), type) << key;
}

}  // namespace
}  // namespace pellwick::shell
