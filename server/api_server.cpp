// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "api_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "access_log.h"
#include "local_day.h"
#include "request_bodies.h"

namespace pellwick::server {
namespace json = boost::json;
namespace {

void reply_json(httplib::Response& res, int status, const json::value& body) {
  res.status = status;
  res.set_content(json::serialize(body), "application/json");
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, status, json::object{{"error", message}});
}

json::object token_json(const std::string& token, std::int64_t expires_at) {
  return json::object{{"token", token}, {"expiresAt", expires_at}};
}

// A bearer token from the Authorization header, or empty.
std::string bearer_token(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kPrefix = "Bearer ";
  if (header.size() <= kPrefix.size() || header.compare(0, kPrefix.size(), kPrefix) != 0) {
    return {};
  }
  return header.substr(kPrefix.size());
}

bool write_file_atomically(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return false;
  std::filesystem::path temp = target;
  temp += ".tmp-" + new_token();
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace

ApiServer::ApiServer(ServerStore& store, ServerOptions options)
    : store_(store),
      options_(std::move(options)),
      http_(std::make_unique<GuardedHttpServer>(options_.connection)) {
  // A constructor's failure is a bug of the caller (limits out of range), not a run-time state.
  auto dummy = hash_password("pellwick-dummy", options_.password_limits);
  if (!dummy) throw std::invalid_argument(dummy.error());
  dummy_hash_ = std::move(*dummy);
  unsigned checks = options_.password_checks_at_once;
  if (checks == 0) checks = std::max(1u, std::thread::hardware_concurrency());
  password_checks_ = std::make_unique<std::counting_semaphore<>>(checks);
  if (!options_.now_ms) {
    options_.now_ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // cpp-httplib's default adds SO_REUSEPORT, which lets a second server on the same port take
  // half of the connections into another database. Reusing the address is all we want.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  install_routes();
}

ApiServer::~ApiServer() { stop(); }

void ApiServer::stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

Result<int> ApiServer::start(const std::string& host, int port) {
  int bound =
      port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return make_error("cannot listen on " + host + ":" + std::to_string(port));
  if (!http_->widen_backlog()) return make_error("cannot listen on " + host);
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() is lost on a server whose accept loop has not begun yet; wait for it to begin.
  for (int i = 0; i < 2000 && !http_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bound;
}

Status ApiServer::run(const std::string& host, int port, const std::function<void(int)>& on_bound) {
  int bound =
      port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) return make_error("cannot listen on " + host + ":" + std::to_string(port));
  if (!http_->widen_backlog()) return make_error("cannot listen on " + host);
  if (on_bound) on_bound(bound);
  if (!http_->listen_after_bind()) return make_error("the server stopped with an error");
  return ok_status();
}

bool ApiServer::check_password(const std::string& password, const std::string* stored_hash) {
  // Verify against a fixed hash when the address is unknown, so both cases take as long.
  password_checks_->acquire();
  bool valid = verify_password(password, stored_hash ? *stored_hash : dummy_hash_);
  password_checks_->release();
  return valid && stored_hash != nullptr;
}

void ApiServer::install_routes() {
  GuardedHttpServer& http = *http_;
  // Bodies are read by the routes themselves, each within its own limit; this is only the
  // library's own ceiling for anything that reaches it.
  http.set_payload_max_length(options_.body_limits.sessions);
  // Headers and body go out in separate writes; without this, Nagle's algorithm holds the body
  // back until the client's delayed acknowledgement, some 40 ms per request.
  http.set_tcp_nodelay(true);

  // Returns the user id of a valid access token, or answers 401 and returns empty.
  auto authenticate = [this](const httplib::Request& req, httplib::Response& res) {
    std::string token = bearer_token(req);
    std::optional<std::string> owner;
    if (!token.empty())
      owner = store_.token_owner(token_hash(token), TokenKind::kAccess, options_.now_ms());
    if (!owner) {
      reply_error(res, 401, "invalid or expired access token");
      return std::string();
    }
    return *owner;
  };

  // Issues a token of `kind` for the user and returns its JSON form, or null on failure.
  // `parent_hash` is the refresh token this one replaces, if any.
  auto issue = [this](const std::string& user_id, TokenKind kind,
                      const std::string& parent_hash) -> json::value {
    std::string token = new_token();
    std::int64_t ttl =
        kind == TokenKind::kAccess ? options_.access_ttl_ms : options_.refresh_ttl_ms;
    std::int64_t now = options_.now_ms();
    if (!store_.store_token(token_hash(token), user_id, kind, now + ttl, now, parent_hash)) {
      return nullptr;
    }
    return token_json(token, now + ttl);
  };

  // Both run once the headers are in and before any byte of the body is read.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    GuardedHttpServer::headers_complete();
    return refuse_by_declared_length(options_.body_limits, req, res)
               ? httplib::Server::HandlerResponse::Handled
               : httplib::Server::HandlerResponse::Unhandled;
  });
  http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    GuardedHttpServer::headers_complete();
    return refuse_by_declared_length(options_.body_limits, req, res) ? res.status : 100;
  });
  http.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Origin") == options_.cors_origin) {
      res.set_header("Access-Control-Allow-Origin", options_.cors_origin);
      res.set_header("Vary", "Origin");
    }
  });
  http.Options(".*", [this](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    if (req.get_header_value("Origin") == options_.cors_origin) {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type, x-app-source");
      res.set_header("Access-Control-Max-Age", "600");
    }
  });
  http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      reply_error(res, res.status, res.status == 404 ? "not found" : "request refused");
    }
  });
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                std::exception_ptr) { reply_error(res, 500, "internal error"); });
  if (options_.access_log) {
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      std::string line = access_log_line(req.method, req.path, res.status);
      if (options_.log_line) return options_.log_line(line);
      line += '\n';
      std::cout << line << std::flush;
    });
  }

  // Every route that takes a body reads it itself, within the route's limit, and only once the
  // headers have shown that it is worth reading.
  http.Post("/v1/auth/login", [this, issue](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& read) {
    auto body = read_body(req, read, options_.body_limits.sign_in, res);
    if (!body) return;
    auto request = read_sign_in(*body);
    if (!request) return reply_error(res, 400, request.error());
    auto account = store_.find_user_by_email(request->email);
    bool valid = check_password(request->password, account ? &account->password_hash : nullptr);
    if (!valid) return reply_error(res, 401, "invalid email or password");
    json::value access = issue(account->id, TokenKind::kAccess, {});
    json::value refresh = issue(account->id, TokenKind::kRefresh, {});
    if (access.is_null() || refresh.is_null()) return reply_error(res, 500, "cannot issue tokens");
    reply_json(
        res, 200,
        json::object{
            {"account",
             json::object{{"id", account->id}, {"name", account->name}, {"email", account->email}}},
            {"credentials", json::object{{"access", access}, {"refresh", refresh}}}});
  });

  http.Get("/v1/desktop/projects",
           [this, authenticate](const httplib::Request& req, httplib::Response& res) {
             std::string user = authenticate(req, res);
             if (user.empty()) return;
             if (req.get_header_value("x-app-source") != "desktop") {
               return reply_error(res, 400, "header x-app-source must be \"desktop\"");
             }
             if (!req.has_param("projectType")) {
               return reply_error(res, 400, "query parameter projectType is required");
             }
             json::array results;
             if (req.get_param_value("projectType") == "pellwick") {
               auto projects = store_.projects_of(user);
               if (!projects) return reply_error(res, 500, "cannot read projects");
               for (const ProjectRow& p : *projects) {
                 results.push_back(json::object{
                     {"id", p.id}, {"name", p.name}, {"organizationId", p.organization_id}});
               }
             }
             std::size_t total = results.size();
             reply_json(res, 200, json::object{{"results", std::move(results)}, {"total", total}});
           });

  http.Get("/v1/client/sessions/today",
           [this, authenticate](const httplib::Request& req, httplib::Response& res) {
             std::string user = authenticate(req, res);
             if (user.empty()) return;
             auto account = store_.find_user_by_id(user);
             if (!account) return reply_error(res, 401, "unknown account");
             auto day = local_day_bounds(account->time_zone, options_.now_ms());
             if (!day) return reply_error(res, 500, "account time zone: " + day.error());
             auto sessions = store_.sessions_started_between(user, day->start_ms, day->end_ms);
             if (!sessions) return reply_error(res, 500, "cannot read sessions");
             json::array out;
             for (const SessionOut& s : *sessions) {
               json::object o{{"uuid", s.uuid},
                              {"projectId", s.project_id},
                              {"userId", s.user_id},
                              {"organizationId", s.organization_id},
                              {"startTime", s.start_time},
                              {"endTime", nullptr},
                              {"isActive", s.is_active},
                              {"idleSeconds", s.idle_seconds},
                              {"deductedSeconds", s.deducted_seconds}};
               if (s.end_time) o["endTime"] = *s.end_time;
               out.push_back(std::move(o));
             }
             reply_json(res, 200, out);
           });

  http.Post("/v1/client/sessions", [this, authenticate](const httplib::Request& req,
                                                        httplib::Response& res,
                                                        const httplib::ContentReader& read) {
    std::string user = authenticate(req, res);
    if (user.empty()) return leave_body_unread(res);
    auto body = read_body(req, read, options_.body_limits.sessions, res);
    if (!body) return;
    auto sessions = read_session_uploads(*body);
    if (!sessions) return reply_error(res, 400, sessions.error());
    auto counts = store_.upsert_sessions(user, *sessions, options_.now_ms());
    if (!counts) return reply_error(res, 500, "cannot store sessions");
    reply_json(res, 200, json::object{{"accepted", counts->accepted}, {"held", counts->held}});
  });

  http.Post("/v1/auth/refresh-tokens",
            [this, issue](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& read) {
              auto body = read_body(req, read, options_.body_limits.refresh, res);
              if (!body) return;
              auto refresh = read_refresh(*body);
              if (!refresh) return reply_error(res, 400, refresh.error());
              std::int64_t now = options_.now_ms();
              json::object reply;
              if (*refresh) {
                // Refresh tokens rotate: the one presented is spent either way.
                const std::string spent = token_hash(**refresh);
                auto owner = store_.rotate_refresh_token(spent, now, options_.refresh_grace_ms);
                if (!owner) return reply_error(res, 401, "invalid or expired refresh token");
                reply["access"] = issue(*owner, TokenKind::kAccess, {});
                reply["refresh"] = issue(*owner, TokenKind::kRefresh, spent);
              } else {
                // Without a refresh token only a still valid access token can be renewed.
                std::string token = bearer_token(req);
                std::optional<std::string> owner;
                if (!token.empty())
                  owner = store_.token_owner(token_hash(token), TokenKind::kAccess, now);
                if (!owner) return reply_error(res, 401, "sign in again");
                reply["access"] = issue(*owner, TokenKind::kAccess, {});
              }
              if (reply["access"].is_null()) return reply_error(res, 500, "cannot issue tokens");
              reply_json(res, 200, reply);
            });

  http.Post("/v1/client/screenshots",
            [this, authenticate](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read) {
              std::string user = authenticate(req, res);
              if (user.empty()) return leave_body_unread(res);
              auto body = read_body(req, read, options_.body_limits.screenshot, res);
              if (!body) return;
              auto shot = read_screenshot(*body);
              if (!shot) return reply_error(res, 400, shot.error());
              // Every part of the path is checked: the user id is ours, the session uuid is a
              // canonical UUID, the timestamp a non-negative integer.
              if (!is_canonical_uuid(user)) return reply_error(res, 500, "unexpected account id");
              std::string file_name = user + "/" + shot->session_uuid + "/" +
                                      std::to_string(shot->timestamp) + "." + shot->file_ext;
              std::filesystem::path target = options_.screenshot_dir / file_name;
              // Write first, then claim: a claimed or held row always has its file. The file
              // lies under the sender's own directory, so a held one overwrites nobody's.
              std::error_code ec;
              bool existed = std::filesystem::exists(target, ec);
              if (!existed && !write_file_atomically(target, shot->image)) {
                return reply_error(res, 500, "cannot store the screenshot");
              }
              auto claim = store_.claim_screenshot(user, shot->session_uuid, shot->project_id,
                                                   shot->timestamp, file_name, options_.now_ms());
              if (!claim) return reply_error(res, 500, "cannot record the screenshot");
              switch (*claim) {
                case ScreenshotClaim::kNew:
                  return reply_json(res, 201, json::object{{"stored", true}});
                case ScreenshotClaim::kDuplicate:
                  return reply_json(res, 200, json::object{{"stored", true}, {"duplicate", true}});
                case ScreenshotClaim::kHeld:
                  // Accepted and kept aside until an administrator settles it.
                  return reply_json(res, 202, json::object{{"stored", true}, {"held", true}});
              }
            });
}

}  // namespace pellwick::server
