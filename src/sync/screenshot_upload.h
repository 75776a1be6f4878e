#pragma once
// One pending screenshot sent to the server (POST <base>/client/screenshots).

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "sync/http_client.h"

namespace pellwick::sync {

// Everything one upload owns (moved out of its pending_screenshots row by the caller).
struct ScreenshotUpload {
  std::string session_uuid;
  std::string project_id;
  std::string image;  // base64 WebP text exactly as stored
  std::string address;
  std::string access_token;
  std::int64_t id = 0;  // local row id
  std::int64_t timestamp = 0;
};

// {"fileExt":"webp","image":...,"projectId":...,"sessionUuid":...,"timestamp":...}, compact.
std::string screenshot_body(const ScreenshotUpload& upload);

// Writes "Monitor: Uploading screenshot {id} for session {uuid}", builds the body, releases the
// image and starts the request on `client`, bounded by `bounds`. The future gives the row id when
// the server answered 2xx, nothing otherwise; the outcome line ("Upload success for", "Upload
// failed for", "Request error for") is written when the answer arrives, on the client's I/O thread.
std::future<std::optional<std::int64_t>> upload_screenshot(
    ScreenshotUpload upload, const std::shared_ptr<HttpClient>& client,
    std::shared_ptr<Diagnostics> diagnostics, RequestBounds bounds = {});

}  // namespace pellwick::sync
