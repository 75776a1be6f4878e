/*
 * Shared helpers for the route handlers: JSON and error replies, turning a body reader's failure
 * into a 503 or a 400, finding the client address behind a trusted proxy, and bearer-token
 * authentication against the store. Every reply sets the status and a serialized JSON body
 * together through reply_json. authenticate writes its own 401, so a caller only checks for an
 * empty id and returns.
 */
#include "routes/route_context.h"

#include <boost/json.hpp>
#include <optional>
#include <string_view>

#include "body_limits.h"
#include "credentials.h"
#include "guarded_http_server.h"

namespace pellwick::server {
namespace json = boost::json;
json::value token_json(const IssuedToken& token) {
  return json::object{{"token", token.token}, {"expiresAt", token.expires_at_ms}};
}

void reply_json(httplib::Response& res, int status, const json::value& body) {
  res.status = status;
  res.set_content(json::serialize(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json::object{{"error", message}});
}

const MemoryClaim& body_memory_claim() {
  // A function-local static is built once, so every handler shares one wrapper around the server's
  // memory budget for bodies.
  static const MemoryClaim claim = [](std::size_t bytes) {
    return GuardedHttpServer::hold_more_memory(bytes);
  };
  return claim;
}

void reply_unreadable(httplib::Response& res, const std::string& error) {
  // The match is on the text: only a reader's kNoMemoryNow error means a later retry may succeed,
  // and refuse_busy answers that case; any other error is the client's fault.
  if (error == kNoMemoryNow) return refuse_busy(res);
  reply_error(res, 400, error);
}

std::string client_address(const RouteContext& ctx, const httplib::Request& req) {
  // X-Forwarded-For counts only on a connection from the configured proxy; from any other peer the
  // header is the sender's own claim, so the peer address stands.
  if (ctx.options.trusted_proxy.empty() || req.remote_addr != ctx.options.trusted_proxy) {
    return req.remote_addr;
  }
  // The proxy appends the address it took the connection from; what comes before it is the
  // client's own say.
  const std::size_t count = req.get_header_value_count("X-Forwarded-For");
  if (count == 0) return req.remote_addr;
  std::string forwarded = req.get_header_value("X-Forwarded-For", count - 1);
  const std::size_t comma = forwarded.rfind(',');
  if (comma != std::string::npos) forwarded.erase(0, comma + 1);
  const std::size_t first = forwarded.find_first_not_of(" \t");
  const std::size_t last = forwarded.find_last_not_of(" \t");
  // An entry that is blank or only spaces and tabs falls back to the peer address.
  if (first == std::string::npos) return req.remote_addr;
  return forwarded.substr(first, last - first + 1);
}

std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  // Using "<=" also rejects a bare "Bearer " with nothing after it, and the prefix must match case
  // exactly.
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {};
  }
  return header.substr(kPrefix.size());
}

std::string authenticate(const RouteContext& ctx, const httplib::Request& req,
                         httplib::Response& res) {
  std::string token = bearer_token(req);
  std::optional<std::string> owner;
  // The store is searched by the token's hash rather than the token itself; an empty token skips
  // the lookup and falls through to the 401.
  if (!token.empty())
    owner = ctx.store.token_owner(token_hash(token), TokenKind::kAccess, ctx.options.now_ms());
  if (!owner) {
    reply_error(res, 401, "invalid or expired access token");
    return std::string();
  }
  return *owner;
}

}  // namespace pellwick::server
