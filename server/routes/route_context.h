#pragma once
// What every route handler of the reference server works with, and the answers they share.
// Handlers run on the server's worker threads, several at once; the context is owned by the
// ApiServer and lives as long as it.

// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include <boost/json/value.hpp>
#include <functional>
#include <string>

#include "api_server.h"
#include "request_bodies.h"
#include "server_store.h"

namespace pellwick::server {

struct RouteContext {
  ServerStore& store;
  const ServerOptions& options;
  // True when `password` matches `stored_hash`; a null hash (unknown address) takes as long
  // and is false. Bounded by the server's limit of checks at once.
  std::function<bool(const std::string& password, const std::string* stored_hash)> check_password;
  SignInLimiter& sign_in_limiter;
};

// A JSON answer with `status`.
void reply_json(httplib::Response& res, int status, const boost::json::value& body);
// {"error": message} with `status`.
void reply_error(httplib::Response& res, int status, const std::string& message);

// What a body reader takes its memory from: the budget for bodies in flight.
const MemoryClaim& body_memory_claim();
// Answers a request whose body could not be read into a record: 503 with Retry-After when the
// memory for it was lacking (kNoMemoryNow), else 400 with `error`.
void reply_unreadable(httplib::Response& res, const std::string& error);

// The client's address: the peer, or behind options.trusted_proxy the address it forwards.
std::string client_address(const RouteContext& ctx, const httplib::Request& req);

// A bearer token from the Authorization header, or empty.
std::string bearer_token(const httplib::Request& req);

// Returns the user id of a valid access token, or answers 401 and returns empty.
std::string authenticate(const RouteContext& ctx, const httplib::Request& req,
                         httplib::Response& res);

// {"token": ..., "expiresAt": ...}
boost::json::value token_json(const IssuedToken& token);

}  // namespace pellwick::server
