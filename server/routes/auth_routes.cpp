// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "routes/auth_routes.h"

#include <boost/json.hpp>
#include <optional>
#include <string>

#include "body_limits.h"
#include "credentials.h"
#include "request_bodies.h"

namespace pellwick::server {
namespace json = boost::json;

void handle_sign_in(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& read) {
  auto body = read_body(req, read, ctx.options.body_limits.sign_in, res);
  if (!body) return;
  auto request = read_sign_in(*body);
  if (!request) return reply_error(res, 400, request.error());
  auto account = ctx.store.find_user_by_email(request->email);
  bool valid = ctx.check_password(request->password, account ? &account->password_hash : nullptr);
  if (!valid) return reply_error(res, 401, "invalid email or password");
  json::value access = issue_token(ctx, account->id, TokenKind::kAccess, {});
  json::value refresh = issue_token(ctx, account->id, TokenKind::kRefresh, {});
  if (access.is_null() || refresh.is_null()) return reply_error(res, 500, "cannot issue tokens");
  reply_json(res, 200,
             json::object{{"account", json::object{{"id", account->id},
                                                   {"name", account->name},
                                                   {"email", account->email}}},
                          {"credentials", json::object{{"access", access}, {"refresh", refresh}}}});
}

void handle_refresh_tokens(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& read) {
  auto body = read_body(req, read, ctx.options.body_limits.refresh, res);
  if (!body) return;
  auto refresh = read_refresh(*body);
  if (!refresh) return reply_error(res, 400, refresh.error());
  std::int64_t now = ctx.options.now_ms();
  json::object reply;
  if (*refresh) {
    // Refresh tokens rotate: the one presented is spent either way.
    const std::string spent = token_hash(**refresh);
    auto owner = ctx.store.rotate_refresh_token(spent, now, ctx.options.refresh_grace_ms);
    if (!owner) return reply_error(res, 401, "invalid or expired refresh token");
    reply["access"] = issue_token(ctx, *owner, TokenKind::kAccess, {});
    reply["refresh"] = issue_token(ctx, *owner, TokenKind::kRefresh, spent);
  } else {
    // Without a refresh token only a still valid access token can be renewed.
    std::string token = bearer_token(req);
    std::optional<std::string> owner;
    if (!token.empty()) owner = ctx.store.token_owner(token_hash(token), TokenKind::kAccess, now);
    if (!owner) return reply_error(res, 401, "sign in again");
    reply["access"] = issue_token(ctx, *owner, TokenKind::kAccess, {});
  }
  if (reply["access"].is_null()) return reply_error(res, 500, "cannot issue tokens");
  reply_json(res, 200, reply);
}

}  // namespace pellwick::server
