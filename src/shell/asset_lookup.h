#pragma once
// Serving the embedded page: which entry answers a request path, decompressed, with its type.
// Pure functions; any thread. Nothing here names GTK.

#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/embedded_assets.h"

namespace pellwick::shell {

struct ServedAsset {
  std::string key;        // the entry that answered, e.g. "/index.html"
  std::string mime_type;  // from the key's extension
  std::string body;       // decompressed bytes
};

// The entry that answers `path`: one trailing "/" removed, then the path itself, the path with
// ".html", the path with "/index.html", and at last the entry document "/index.html". Nullptr
// only when the table has no entry document either.
const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path);

// find_asset, decompressed. An error when nothing answers or the stream is damaged.
Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path);

// Decompresses one Brotli stream; an error when it is damaged or truncated.
Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// The content type for a key, by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view key);

}  // namespace pellwick::shell
