#pragma once
// What every request goes through besides its route: the early refusal of a body that is
// declared too large, CORS for the page's origin, the error answers and the access log.

#include <exception>

#include "routes/route_context.h"

namespace pellwick::server {

// Before routing, once the headers are in and before any byte of the body is read: refuses a
// request whose declared body exceeds its route's limit.
httplib::Server::HandlerResponse refuse_oversized(const RouteContext& ctx,
                                                  const httplib::Request& req,
                                                  httplib::Response& res);
// The same for a request that expects "100 Continue": the status to answer with.
int continue_or_refuse(const RouteContext& ctx, const httplib::Request& req,
                       httplib::Response& res);

// After routing: the CORS headers when the request comes from options.cors_origin.
void add_cors_headers(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);
// OPTIONS on any path: 204, with what the page's origin may send.
void handle_preflight(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

// A status without a body gets {"error": ...}; an escaped exception answers 500.
void handle_error(const httplib::Request& req, httplib::Response& res);
void handle_exception(const httplib::Request& req, httplib::Response& res, std::exception_ptr);

// One access log line per request, to options.log_line or standard output.
void log_access(const RouteContext& ctx, const httplib::Request& req, const httplib::Response& res);

}  // namespace pellwick::server
