#pragma once
// Sign-in and token refresh. Each reads its own body within its limit.

#include "routes/route_context.h"

namespace pellwick::server {

// POST /v1/auth/login: the account and a fresh access and refresh token.
void handle_sign_in(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& read);

// POST /v1/auth/refresh-tokens: a refresh token rotates into a new pair; without one, a still
// valid access token is renewed.
void handle_refresh_tokens(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& read);

}  // namespace pellwick::server
