#pragma once
// The project list of the signed-in account.

#include "routes/route_context.h"

namespace pellwick::server {

// GET /v1/desktop/projects?projectType=...: the desktop's projects (header x-app-source
// "desktop"); only the type "pellwick" has any.
void handle_projects(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

}  // namespace pellwick::server
