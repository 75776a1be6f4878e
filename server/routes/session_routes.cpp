// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "routes/session_routes.h"

#include <boost/json.hpp>
#include <string>

#include "body_limits.h"
#include "local_day.h"
#include "record_checks.h"
#include "request_bodies.h"

namespace pellwick::server {
namespace json = boost::json;

void handle_sessions_today(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
  std::string user = authenticate(ctx, req, res);
  if (user.empty()) return;
  auto account = ctx.store.find_user_by_id(user);
  if (!account) return reply_error(res, 401, "unknown account");
  // An account without its own time zone is measured against the server's default zone.
  const std::string& zone =
      account->time_zone.empty() ? ctx.options.default_time_zone : account->time_zone;
  // "Today" is the local calendar day in that zone that contains now; its start and end in
  // milliseconds select sessions by start time.
  auto day = local_day_bounds(zone, ctx.options.now_ms());
  if (!day) return reply_error(res, 500, "account time zone: " + day.error());
  auto sessions = ctx.store.sessions_started_between(user, day->start_ms, day->end_ms);
  if (!sessions) return reply_error(res, 500, "cannot read sessions");
  json::array out;
  for (const SessionOut& s : *sessions) {
    // endTime starts as JSON null and is replaced just below only for a session that has ended, so
    // an open one reports "endTime": null.
    json::object o{{"uuid", s.uuid},
                   {"projectId", s.project_id},
                   {"userId", s.user_id},
                   {"organizationId", s.organization_id},
                   {"startTime", s.start_time},
                   {"endTime", nullptr},
                   {"isActive", s.is_active},
                   {"idleSeconds", s.idle_seconds},
                   {"deductedSeconds", s.deducted_seconds}};
    if (s.end_time) o["endTime"] = *s.end_time;
    out.push_back(std::move(o));
  }
  reply_json(res, 200, out);
}

void handle_session_upload(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& read) {
  std::string user = authenticate(ctx, req, res);
  // A failed authentication answers its 401 without reading the upload at all.
  if (user.empty()) return leave_body_unread(res);
  auto body = read_body(req, read, ctx.options.body_limits.sessions, res);
  if (!body) return;
  auto sessions = read_session_uploads(*body, body_memory_claim());
  if (!sessions) return reply_unreadable(res, sessions.error());
  const std::int64_t now = ctx.options.now_ms();
  // Every entry is checked before anything is stored: one bad entry, say the third, fails the
  // whole request with its error prefixed "sessions[2]: ", and nothing is written.
  for (std::size_t i = 0; i < sessions->size(); ++i) {
    auto valid = check_session((*sessions)[i], now, ctx.options.records,
                               "sessions[" + std::to_string(i) + "]: ");
    if (!valid) return reply_error(res, 400, valid.error());
  }
  // now is read once, so the checks above and the stored rows share the same time; the store
  // reports how many rows it accepted and how many it held.
  auto counts = ctx.store.upsert_sessions(user, *sessions, now);
  if (!counts) return reply_error(res, 500, "cannot store sessions");
  reply_json(res, 200, json::object{{"accepted", counts->accepted}, {"held", counts->held}});
}

}  // namespace pellwick::server
