#pragma once
// The screenshot upload.

#include "routes/route_context.h"

namespace pellwick::server {

// POST /v1/client/screenshots: writes the image under the sender's directory of
// options.screenshot_dir, then records it: 201 new, 200 duplicate, 202 held.
void handle_screenshot_upload(const RouteContext& ctx, const httplib::Request& req,
                              httplib::Response& res, const httplib::ContentReader& read);

}  // namespace pellwick::server
