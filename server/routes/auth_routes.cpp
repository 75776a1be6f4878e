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
  auto request = read_sign_in(*body, body_memory_claim());
  if (!request) return reply_unreadable(res, request.error());
  // Known and unknown addresses go the same way, waits included, so neither the time nor the
  // answer tells them apart.
  const std::string address = client_address(ctx, req);
  if (std::int64_t wait =
          ctx.sign_in_limiter.wait_ms(request->email, address, ctx.options.now_ms());
      wait > 0) {
    res.set_header("Retry-After", std::to_string((wait + 999) / 1000));
    return reply_error(res, 429, "too many failed sign-ins; try again later");
  }
  auto account = ctx.store.find_user_by_email(request->email);
  bool valid = ctx.check_password(request->password, account ? &account->password_hash : nullptr);
  if (!valid) {
    ctx.sign_in_limiter.record_failure(request->email, address, ctx.options.now_ms());
    return reply_error(res, 401, "invalid email or password");
  }
  ctx.sign_in_limiter.record_success(request->email);
  auto issued =
      ctx.store.start_token_family(account->id, ctx.options.now_ms(), ctx.options.token_policy());
  if (!issued) return reply_error(res, 500, "cannot issue tokens");
  reply_json(
      res, 200,
      json::object{
          {"account",
           json::object{{"id", account->id}, {"name", account->name}, {"email", account->email}}},
          {"credentials", json::object{{"access", token_json(issued->access)},
                                       {"refresh", token_json(*issued->refresh)}}}});
}

void handle_refresh_tokens(const RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res, const httplib::ContentReader& read) {
  auto body = read_body(req, read, ctx.options.body_limits.refresh, res);
  if (!body) return;
  auto refresh = read_refresh(*body, body_memory_claim());
  if (!refresh) return reply_unreadable(res, refresh.error());
  // With a refresh token: a new pair. Without one (no body), the access token of the header,
  // lately expired, renews once into a new access token.
  std::string presented = *refresh ? **refresh : bearer_token(req);
  if (presented.empty()) return reply_error(res, 401, "sign in again");
  auto renewed =
      ctx.store.renew_token(presented, *refresh ? TokenKind::kRefresh : TokenKind::kAccess,
                            ctx.options.now_ms(), ctx.options.token_policy());
  if (!renewed) return reply_error(res, 500, "cannot issue tokens");
  if (!*renewed) {
    return reply_error(res, 401, *refresh ? "invalid or expired refresh token" : "sign in again");
  }
  json::object reply{{"access", token_json((*renewed)->access)}};
  if ((*renewed)->refresh) reply["refresh"] = token_json(*(*renewed)->refresh);
  reply_json(res, 200, reply);
}

}  // namespace pellwick::server
