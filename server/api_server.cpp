// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "api_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <stdexcept>

#include "data_files.h"

#include "routes/auth_routes.h"
#include "routes/project_routes.h"
#include "routes/protocol_handlers.h"
#include "routes/route_context.h"
#include "routes/screenshot_routes.h"
#include "routes/session_routes.h"

namespace pellwick::server {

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
  sign_in_limiter_ = std::make_unique<SignInLimiter>(options_.sign_in);
  routes_ = std::make_unique<RouteContext>(
      RouteContext{store_, options_,
                   [this](const std::string& password, const std::string* stored_hash) {
                     return check_password(password, stored_hash);
                   },
                   *sign_in_limiter_});
  install_routes();
}

ApiServer::~ApiServer() { stop(); }

void ApiServer::stop() {
  http_->stop();
  if (thread_.joinable()) thread_.join();
}

Status ApiServer::prepare_files() {
  auto report = [this](const std::string& line) {
    if (options_.log_line) return options_.log_line(line);
    std::cerr << "pellwick-server: " << line << std::endl;
  };
  if (options_.screenshot_dir.empty()) return ok_status();  // no folder given: none to prepare
  return prepare_screenshot_dir(options_.screenshot_dir, report);
}

Result<int> ApiServer::start(const std::string& host, int port) {
  if (auto st = prepare_files(); !st) return make_error(st.error());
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
  if (auto st = prepare_files(); !st) return st;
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

  const RouteContext* ctx = routes_.get();
  using Request = httplib::Request;
  using Response = httplib::Response;
  using Reader = httplib::ContentReader;

  // Both run once the headers are in and before any byte of the body is read.
  http.set_pre_routing_handler(
      [ctx](const Request& req, Response& res) { return refuse_oversized(*ctx, req, res); });
  http.set_expect_100_continue_handler(
      [ctx](const Request& req, Response& res) { return continue_or_refuse(*ctx, req, res); });
  // Runs once the answer is made and before it is written: the body and all made from it are
  // gone by then.
  http.set_post_routing_handler([ctx](const Request& req, Response& res) {
    GuardedHttpServer::release_body_memory();
    add_cors_headers(*ctx, req, res);
  });
  http.Options(".*",
               [ctx](const Request& req, Response& res) { handle_preflight(*ctx, req, res); });
  http.set_error_handler(handle_error);
  http.set_exception_handler(handle_exception);
  if (options_.access_log) {
    http.set_logger([ctx](const Request& req, const Response& res) { log_access(*ctx, req, res); });
  }

  // Every route that takes a body reads it itself, within the route's limit, and only once the
  // headers have shown that it is worth reading.
  http.Post("/v1/auth/login", [ctx](const Request& req, Response& res, const Reader& read) {
    handle_sign_in(*ctx, req, res, read);
  });
  http.Get("/v1/desktop/projects",
           [ctx](const Request& req, Response& res) { handle_projects(*ctx, req, res); });
  http.Get("/v1/client/sessions/today",
           [ctx](const Request& req, Response& res) { handle_sessions_today(*ctx, req, res); });
  http.Post("/v1/client/sessions", [ctx](const Request& req, Response& res, const Reader& read) {
    handle_session_upload(*ctx, req, res, read);
  });
  http.Post("/v1/auth/refresh-tokens",
            [ctx](const Request& req, Response& res, const Reader& read) {
              handle_refresh_tokens(*ctx, req, res, read);
            });
  http.Post("/v1/client/screenshots", [ctx](const Request& req, Response& res, const Reader& read) {
    handle_screenshot_upload(*ctx, req, res, read);
  });
}

}  // namespace pellwick::server
