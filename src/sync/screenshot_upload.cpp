#include "sync/screenshot_upload.h"

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sync/status_text.h"

namespace pellwick::sync {
namespace {

bool plain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

// The length of the run of characters from the start of `text` that need no escape.
std::size_t plain_run(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen characters at a time: a base64 image is one long run.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Unsigned c <= 0x1F exactly when max(c, 0x1F) == 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(chunk, control_max), control_max);
    const __m128i special = _mm_or_si128(
        control, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
    if (_mm_movemask_epi8(special) != 0) break;
  }
#endif
  while (i < text.size() && plain(text[i])) ++i;
  return i;
}

// Appends `text` as a JSON string. Written by hand so that the body of a large image is built
// in one allocation of the right size (a general serializer grows its buffer by doubling).
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  while (!text.empty()) {
    // Runs of characters that need no escape (all of a base64 image) are copied whole.
    const std::size_t run = plain_run(text);
    out.append(text.data(), run);
    if (run == text.size()) break;
    const char c = text[run];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
    text.remove_prefix(run + 1);
  }
  out.push_back('"');
}

}  // namespace

std::string screenshot_body(const ScreenshotUpload& upload) {
  // Keys in ascending byte order, like every object sent to the server.
  std::string body;
  body.reserve(upload.image.size() + upload.project_id.size() + upload.session_uuid.size() + 96);
  body.append(R"({"fileExt":"webp","image":)");
  append_json_string(body, upload.image);
  body.append(R"(,"projectId":)");
  append_json_string(body, upload.project_id);
  body.append(R"(,"sessionUuid":)");
  append_json_string(body, upload.session_uuid);
  body.append(R"(,"timestamp":)");
  body.append(std::to_string(upload.timestamp));
  body.push_back('}');
  return body;
}

std::future<std::optional<std::int64_t>> upload_screenshot(
    ScreenshotUpload upload, const std::shared_ptr<HttpClient>& client,
    std::shared_ptr<Diagnostics> diagnostics, RequestBounds bounds) {
  const std::int64_t id = upload.id;
  diagnostics->out("Monitor: Uploading screenshot " + std::to_string(id) + " for session " +
                   upload.session_uuid);

  HttpRequest request;
  request.method = "POST";
  request.url = std::move(upload.address);
  request.headers = {"Authorization: Bearer " + upload.access_token,
                     "Content-Type: application/json"};
  request.body = std::make_shared<const std::string>(screenshot_body(upload));
  request.bounds = bounds;
  upload = ScreenshotUpload{};  // the image now lives only in the body

  auto promise = std::make_shared<std::promise<std::optional<std::int64_t>>>();
  auto future = promise->get_future();
  client->start(std::move(request), [promise, diagnostics, id](HttpResult result) {
    const std::string which = std::to_string(id);
    if (!result) {
      diagnostics->err("Monitor: Request error for " + which + ": " + result.error());
      promise->set_value(std::nullopt);
    } else if (result->status < 200 || result->status > 299) {
      diagnostics->err("Monitor: Upload failed for " + which +
                       ". Status: " + status_text(result->status));
      promise->set_value(std::nullopt);
    } else {
      diagnostics->out("Monitor: Upload success for " + which);
      promise->set_value(id);
    }
  });
  return future;
}

}  // namespace pellwick::sync
