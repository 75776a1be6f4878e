// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "routes/protocol_handlers.h"

#include <iostream>
#include <string>

#include "access_log.h"
#include "body_limits.h"
#include "guarded_http_server.h"

namespace pellwick::server {

// Handled ends the request with the refusal the limit check wrote into res; Unhandled lets routing
// continue and read the body.
httplib::Server::HandlerResponse refuse_oversized(const RouteContext& ctx,
                                                  const httplib::Request& req,
                                                  httplib::Response& res) {
  GuardedHttpServer::headers_complete();
  return refuse_by_declared_length(ctx.options.body_limits, req, res)
             ? httplib::Server::HandlerResponse::Handled
             : httplib::Server::HandlerResponse::Unhandled;
}

int continue_or_refuse(const RouteContext& ctx, const httplib::Request& req,
                       httplib::Response& res) {
  GuardedHttpServer::headers_complete();
  // 100 tells the client to go on and send its body; otherwise the status already set by the
  // refusal is answered instead.
  return refuse_by_declared_length(ctx.options.body_limits, req, res) ? res.status : 100;
}

void add_cors_headers(const RouteContext& ctx, const httplib::Request& req,
                      httplib::Response& res) {
  // An exact string match; a request from any other origin, or with none, gets no CORS headers.
  // Vary: Origin keeps caches from reusing this answer for another origin.
  if (req.get_header_value("Origin") == ctx.options.cors_origin) {
    res.set_header("Access-Control-Allow-Origin", ctx.options.cors_origin);
    res.set_header("Vary", "Origin");
  }
}

void handle_preflight(const RouteContext& ctx, const httplib::Request& req,
                      httplib::Response& res) {
  // Every OPTIONS gets 204 whatever its origin; only the allowance headers depend on a match, and
  // Max-Age lets the browser reuse them for 600 seconds.
  res.status = 204;
  if (req.get_header_value("Origin") == ctx.options.cors_origin) {
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, x-app-source");
    res.set_header("Access-Control-Max-Age", "600");
  }
}

void handle_error(const httplib::Request&, httplib::Response& res) {
  // A handler that already wrote a body keeps it; only a bare status, such as an unrouted 404,
  // gets the generic JSON error.
  if (res.body.empty()) {
    reply_error(res, res.status, res.status == 404 ? "not found" : "request refused");
  }
}

void handle_exception(const httplib::Request&, httplib::Response& res, std::exception_ptr) {
  // The exception itself is dropped, so the client sees no detail of what failed.
  reply_error(res, 500, "internal error");
}

void log_access(const RouteContext& ctx, const httplib::Request& req,
                const httplib::Response& res) {
  std::string line = access_log_line(req.method, req.path, res.status);
  // A configured sink gets the line without a newline; standard output gets one and a flush, so
  // each line shows at once.
  if (ctx.options.log_line) return ctx.options.log_line(line);
  line += '\n';
  std::cout << line << std::flush;
}

}  // namespace pellwick::server
