#include "routes/route_context.h"

#include <boost/json.hpp>
#include <optional>
#include <string_view>

#include "credentials.h"

namespace pellwick::server {
namespace json = boost::json;
namespace {

json::object token_json(const std::string& token, std::int64_t expires_at) {
  return json::object{{"token", token}, {"expiresAt", expires_at}};
}

}  // namespace

void reply_json(httplib::Response& res, int status, const json::value& body) {
  res.status = status;
  res.set_content(json::serialize(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json::object{{"error", message}});
}

std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {};
  }
  return header.substr(kPrefix.size());
}

std::string authenticate(const RouteContext& ctx, const httplib::Request& req,
                         httplib::Response& res) {
  std::string token = bearer_token(req);
  std::optional<std::string> owner;
  if (!token.empty())
    owner = ctx.store.token_owner(token_hash(token), TokenKind::kAccess, ctx.options.now_ms());
  if (!owner) {
    reply_error(res, 401, "invalid or expired access token");
    return std::string();
  }
  return *owner;
}

json::value issue_token(const RouteContext& ctx, const std::string& user_id, TokenKind kind,
                        const std::string& parent_hash) {
  std::string token = new_token();
  std::int64_t ttl =
      kind == TokenKind::kAccess ? ctx.options.access_ttl_ms : ctx.options.refresh_ttl_ms;
  std::int64_t now = ctx.options.now_ms();
  if (!ctx.store.store_token(token_hash(token), user_id, kind, now + ttl, now, parent_hash)) {
    return nullptr;
  }
  return token_json(token, now + ttl);
}

}  // namespace pellwick::server
