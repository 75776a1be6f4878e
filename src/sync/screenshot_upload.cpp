#include "sync/screenshot_upload.h"

#include <boost/json.hpp>

#include "sync/status_text.h"

namespace pellwick::sync {

std::string screenshot_body(const ScreenshotUpload& upload) {
  // Keys in ascending byte order, like every object sent to the server.
  boost::json::object body;
  body["fileExt"] = "webp";
  body["image"] = upload.image;
  body["projectId"] = upload.project_id;
  body["sessionUuid"] = upload.session_uuid;
  body["timestamp"] = upload.timestamp;
  return boost::json::serialize(body);
}

std::future<std::optional<std::int64_t>> upload_screenshot(
    ScreenshotUpload upload, const std::shared_ptr<HttpClient>& client,
    std::shared_ptr<Diagnostics> diagnostics) {
  const std::int64_t id = upload.id;
  diagnostics->out("Monitor: Uploading screenshot " + std::to_string(id) + " for session " +
                   upload.session_uuid);

  HttpRequest request;
  request.method = "POST";
  request.url = std::move(upload.address);
  request.headers = {"Authorization: Bearer " + upload.access_token,
                     "Content-Type: application/json"};
  request.body = std::make_shared<const std::string>(screenshot_body(upload));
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
