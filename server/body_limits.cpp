#include <httplib.h>

#include "body_limits.h"

#include <boost/json.hpp>
#include <charconv>
#include <cstdint>

#include "guarded_http_server.h"

namespace pellwick::server {
namespace {

void refuse(httplib::Response& res, int status, const char* message) {
  res.status = status;
  res.set_content(boost::json::serialize(boost::json::object{{"error", message}}),
                  "application/json");
  leave_body_unread(res);
}

bool equals_ignoring_case(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// How the request's body is framed, by RFC 9112: a request whose framing two readers could take
// differently (a proxy in front and this server) is refused, so that no body is ever taken for
// a request of its own. The error text, or nothing when the framing is sound.
const char* framing_fault(const httplib::Request& req) {
  if (GuardedHttpServer::header_lines_malformed()) return "malformed header line";
  const auto lengths = req.headers.equal_range("Content-Length");
  for (auto it = lengths.first; it != lengths.second; ++it) {
    if (it->second != lengths.first->second) return "conflicting Content-Length headers";
  }
  const std::size_t encodings = req.get_header_value_count("Transfer-Encoding");
  if (encodings == 0) return nullptr;
  if (lengths.first != lengths.second) return "both Content-Length and Transfer-Encoding";
  // Only a lone "chunked" is understood; any other coding leaves the body's end unknown.
  if (encodings > 1 ||
      !equals_ignoring_case(req.get_header_value("Transfer-Encoding"), "chunked")) {
    return "unsupported Transfer-Encoding";
  }
  return nullptr;
}

}  // namespace

std::size_t body_limit_for(const BodyLimits& limits, const std::string& method,
                           const std::string& path) {
  if (method != "POST") return 0;
  if (path == "/v1/auth/login") return limits.sign_in;
  if (path == "/v1/auth/refresh-tokens") return limits.refresh;
  if (path == "/v1/client/sessions") return limits.sessions;
  if (path == "/v1/client/screenshots") return limits.screenshot;
  return 0;
}

namespace {

// The declared body length: none when nothing is declared; nothing at all when it is malformed.
std::optional<std::optional<std::uint64_t>> declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::optional<std::uint64_t>{};
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::optional<std::uint64_t>(length);
}

}  // namespace

void refuse_busy(httplib::Response& res) {
  refuse(res, 503, "the server is busy; try again shortly");
  res.set_header("Retry-After", std::to_string(kBusyRetrySeconds));
}

bool refuse_by_declared_length(const BodyLimits& limits, const httplib::Request& req,
                               httplib::Response& res) {
  if (const char* fault = framing_fault(req)) {
    refuse(res, 400, fault);
    return true;
  }
  const std::size_t limit = body_limit_for(limits, req.method, req.path);
  if (req.has_header("Transfer-Encoding")) {
    // Its length shows only while it is read; read_body keeps it within the limit.
    if (limit > 0) return false;
    refuse(res, 413, "this request takes no body");
    return true;
  }
  auto length = declared_length(req);
  if (!length) {
    refuse(res, 400, "malformed Content-Length");
    return true;
  }
  if (*length && **length > limit) {
    refuse(res, 413, limit == 0 ? "this request takes no body" : "request body too large");
    return true;
  }
  // The body will be held in memory: its room is taken now, before a byte of it is read.
  if (*length && !GuardedHttpServer::hold_body_memory(static_cast<std::size_t>(**length))) {
    refuse_busy(res);
    return true;
  }
  return false;
}

std::optional<std::string> read_body(const httplib::Request& req,
                                     const httplib::ContentReader& read, std::size_t limit,
                                     httplib::Response& res) {
  std::string body;
  // A declared length (already checked against the limit) is taken in one allocation, instead of
  // a growing one that briefly holds half as much again.
  if (auto length = declared_length(req); length && *length && **length <= limit) {
    body.reserve(static_cast<std::size_t>(**length));
  }
  bool too_large = false;
  bool busy = false;
  bool complete = read([&](const char* data, std::size_t length) {
    if (length > limit - body.size()) {
      too_large = true;
      return false;
    }
    // A chunked body takes its room as it grows.
    if (!GuardedHttpServer::hold_body_memory(body.size() + length)) {
      busy = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (too_large) {
    refuse(res, 413, "request body too large");
    return std::nullopt;
  }
  if (busy) {
    refuse_busy(res);
    return std::nullopt;
  }
  if (!complete) {
    refuse(res, 400, "the request body could not be read");
    return std::nullopt;
  }
  return body;
}

void leave_body_unread(httplib::Response& res) {
  res.set_header("Connection", "close");
  GuardedHttpServer::close_after_response();
}

}  // namespace pellwick::server
