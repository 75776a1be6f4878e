/*
 * Resolves request paths against the table of Brotli-compressed embedded entries and turns the
 * matching entry into a body with a content type. EmbeddedAssets::find binary-searches the table,
 * so entries must be sorted ascending by key. find_asset tries several spellings of the path
 * before falling back to the entry document. serve_asset chains that lookup with brotli_decompress
 * and mime_type_for, and prefixes a decompression error with the entry's key. No state is kept
 * between calls.
 */
#include "shell/asset_lookup.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace pellwick::shell {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  const EmbeddedAsset* end = entries + count;
  const EmbeddedAsset* it = std::lower_bound(
      entries, end, key, [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // lower_bound yields the first entry not below the key, which counts only on an exact match; an
  // empty table (count 0) gives nullptr.
  return it != end && it->key == key ? it : nullptr;
}

const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
  std::string trimmed(path);
  // At most one slash is dropped: "/docs/" tries "/docs", "/docs.html", "/docs/index.html", and
  // "/" tries "", ".html", "/index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  for (const std::string& key : {trimmed, trimmed + ".html", trimmed + "/index.html"}) {
    if (const EmbeddedAsset* asset = assets.find(key)) return asset;
  }
  // Any path with no match, including a nonexistent one, is answered by "/index.html" when the
  // table has it.
  return assets.find("/index.html");
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return make_error("cannot create a Brotli decoder");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  const std::uint8_t* next_in = data;
  std::size_t avail_in = size;
  for (;;) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                               &avail_out, &next_out, nullptr);
    // Appended before the result is checked, so the bytes written in the final round are kept.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Data after a complete stream makes the whole body an error rather than being ignored.
      if (avail_in != 0) return make_error("trailing bytes after the Brotli stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input is handed over at the start, so a request for more input means the stream ended
    // early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return make_error("truncated Brotli stream");
    }
    return make_error(std::string("damaged Brotli stream: ") +
                      BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
  };
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  // Only a dot after the last slash starts an extension: "/a.b/c" gets the default type, while
  // "/app.JS" matches ".js" because only the key's characters are lowercased and the table's
  // suffixes are already lowercase.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = key.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (ext.size() == suffix.size() &&
          std::equal(ext.begin(), ext.end(), suffix.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
          })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
  const EmbeddedAsset* asset = find_asset(assets, path);
  if (!asset) return make_error("no asset for " + std::string(path));
  Result<std::string> body = brotli_decompress(asset->data, asset->size);
  // The key prefix tells which entry failed, e.g. "/index.html: truncated Brotli stream".
  if (!body) return make_error(std::string(asset->key) + ": " + body.error());
  return ServedAsset{std::string(asset->key), std::string(mime_type_for(asset->key)),
                     std::move(body).value()};
}

}  // namespace pellwick::shell
