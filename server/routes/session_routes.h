#pragma once
// The account's sessions: today's list and the bulk upload.

#include "routes/route_context.h"

namespace pellwick::server {

// GET /v1/client/sessions/today: the sessions started on the account's local day.
void handle_sessions_today(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res);

// POST /v1/client/sessions: stores a bulk of sessions; answers how many were accepted and held.
void handle_session_upload(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& read);

}  // namespace pellwick::server
