#pragma once
// The page's files compiled into the executable, each as a Brotli stream, keyed by the file's
// path under the page's output folder with a leading "/" (e.g. "/index.html").
//
// The table is generated at build time by the CMake function pellwick_embed_assets(), which
// also defines embedded_assets() for the target it is given. Nothing here names GTK.

#include <cstddef>
#include <string_view>

namespace pellwick::shell {

struct EmbeddedAsset {
  std::string_view key;
  const unsigned char* data;  // Brotli stream, static storage
  std::size_t size;
};

struct EmbeddedAssets {
  const EmbeddedAsset* entries = nullptr;  // sorted by key
  std::size_t count = 0;

  // The entry stored under exactly `key`, or nullptr.
  const EmbeddedAsset* find(std::string_view key) const;
};

// The table of the executable; defined by the source that pellwick_embed_assets() generates.
const EmbeddedAssets& embedded_assets();

}  // namespace pellwick::shell
