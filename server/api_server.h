#pragma once
// The reference REST server: sign-in, project list, today's sessions, bulk session upload,
// token refresh and screenshot upload, under /v1, with CORS for the desktop page's origin.
// Every session and screenshot answered 2xx is stored: attached to the sender's account, or held
// (ServerStore) when it cannot be. Bodies, waits and password checks are bounded by the options.
//
// Threads: start() serves on a thread of its own (a pool of workers answers requests);
// stop() and the destructor may be called from any other thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>

#include "body_limits.h"
#include "common/result.h"
#include "credentials.h"
#include "guarded_http_server.h"
#include "server_store.h"

namespace pellwick::server {

struct RouteContext;

struct ServerOptions {
  std::filesystem::path screenshot_dir;             // created on demand
  std::int64_t access_ttl_ms = 15 * 60 * 1000;      // access tokens
  std::int64_t refresh_ttl_ms = 30LL * 86'400'000;  // refresh tokens (rotated on use)
  // A rotated refresh token stays usable this long, until its replacement is first used.
  std::int64_t refresh_grace_ms = 120'000;
  std::string cors_origin = "app://localhost";  // the page's origin
  bool access_log = false;                      // one line per request
  // Where access log lines go (without their line end); standard output when empty. Called on
  // the worker threads.
  std::function<void(const std::string&)> log_line;
  std::function<std::int64_t()> now_ms;  // wall clock when empty
  BodyLimits body_limits;
  ConnectionLimits connection;
  // Limits of the hash that a sign-in with an unknown address is checked against, so that it
  // takes as long as one with a known address: the limits the accounts were made with.
  PasswordHashLimits password_limits = PasswordHashLimits::interactive();
  // Password checks running at once; each takes the hash's memory (64 MiB when interactive).
  // Zero means as many as there are processors.
  unsigned password_checks_at_once = 0;
};

class ApiServer {
 public:
  // `store` must outlive the server. Throws std::invalid_argument when the password limits are
  // out of libsodium's range (a caller's bug).
  ApiServer(ServerStore& store, ServerOptions options);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds `host` (an address, never a wildcard unless given) and `port` (0: any free port) and
  // serves on a background thread. Returns the bound port.
  Result<int> start(const std::string& host, int port);
  // Binds and serves on the calling thread until stop().
  Status run(const std::string& host, int port, const std::function<void(int)>& on_bound);
  void stop();

 private:
  // Binds each path to its handler (server/routes/).
  void install_routes();

  bool check_password(const std::string& password, const std::string* stored_hash);

  ServerStore& store_;
  ServerOptions options_;
  std::string dummy_hash_;
  std::unique_ptr<std::counting_semaphore<>> password_checks_;
  std::unique_ptr<RouteContext> routes_;  // what the handlers share; outlives http_
  std::unique_ptr<GuardedHttpServer> http_;
  std::thread thread_;
};

}  // namespace pellwick::server
