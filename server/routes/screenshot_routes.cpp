// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "routes/screenshot_routes.h"

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <system_error>

#include "body_limits.h"
#include "credentials.h"
#include "data_files.h"
#include "record_checks.h"
#include "request_bodies.h"

namespace pellwick::server {
namespace json = boost::json;
void handle_screenshot_upload(const RouteContext& ctx, const httplib::Request& req,
                              httplib::Response& res, const httplib::ContentReader& read) {
  std::string user = authenticate(ctx, req, res);
  if (user.empty()) return leave_body_unread(res);
  auto body = read_body(req, read, ctx.options.body_limits.screenshot, res);
  if (!body) return;
  auto shot = read_screenshot(*body, body_memory_claim());
  if (!shot) return reply_unreadable(res, shot.error());
  if (auto valid = check_screenshot(*shot, ctx.options.now_ms(), ctx.options.records); !valid) {
    return reply_error(res, 400, valid.error());
  }
  // Every part of the path is checked: the user id is ours, the session uuid is a
  // canonical UUID, the timestamp a non-negative integer.
  if (!is_canonical_uuid(user)) return reply_error(res, 500, "unexpected account id");
  std::string file_name = user + "/" + shot->session_uuid + "/" + std::to_string(shot->timestamp) +
                          "." + shot->file_ext;
  std::filesystem::path target = ctx.options.screenshot_dir / file_name;
  // Write first, then claim: a claimed or held row always has its file. The file
  // lies under the sender's own directory, so a held one overwrites nobody's.
  std::error_code ec;
  bool existed = std::filesystem::exists(target, ec);
  if (!existed && !write_private_file(target, shot->image)) {
    return reply_error(res, 500, "cannot store the screenshot");
  }
  auto claim = ctx.store.claim_screenshot(user, shot->session_uuid, shot->project_id,
                                          shot->timestamp, file_name, ctx.options.now_ms());
  if (!claim) return reply_error(res, 500, "cannot record the screenshot");
  switch (*claim) {
    case ScreenshotClaim::kNew:
      return reply_json(res, 201, json::object{{"stored", true}});
    case ScreenshotClaim::kDuplicate:
      return reply_json(res, 200, json::object{{"stored", true}, {"duplicate", true}});
    case ScreenshotClaim::kHeld:
      // Accepted and kept aside until an administrator settles it.
      return reply_json(res, 202, json::object{{"stored", true}, {"held", true}});
  }
}

}  // namespace pellwick::server
