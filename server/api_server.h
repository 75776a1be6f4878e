#pragma once
// The reference REST server: sign-in, project list, today's sessions, bulk session upload,
// token refresh and screenshot upload, under /v1, with CORS for the desktop page's origin.
// Every session and screenshot answered 2xx has passed its field checks and is stored: attached
// to the sender's account, or held (ServerStore) when it cannot be. Bodies (each and all in flight
// together), waits, failed sign-ins and password checks are bounded by the options; tokens renew
// in families (ServerStore::renew_token).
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
#include "record_checks.h"
#include "server_store.h"
#include "sign_in_limiter.h"

namespace pellwick::server {

struct RouteContext;

struct ServerOptions {
  TokenPolicy token_policy() const {
    return {access_ttl_ms, refresh_ttl_ms, refresh_grace_ms, access_renew_window_ms};
  }

  std::filesystem::path screenshot_dir;             // created on demand
  std::int64_t access_ttl_ms = 15 * 60 * 1000;      // access tokens
  std::int64_t refresh_ttl_ms = 30LL * 86'400'000;  // refresh tokens (rotated on use)
  // A renewed token gives the same successors again this long, until a successor renews; any
  // other reuse ends the token's family.
  std::int64_t refresh_grace_ms = 120'000;
  // An access token may be renewed without a refresh token, once, until this long after it
  // expired.
  std::int64_t access_renew_window_ms = 86'400'000;
  std::string cors_origin = "app://localhost";  // the page's origin
  bool access_log = false;                      // one line per request
  // Where access log lines go (without their line end); standard output when empty. Called on
  // the worker threads. Also takes the lines about the screenshot folder at start (standard
  // error when empty).
  std::function<void(const std::string&)> log_line;
  std::function<std::int64_t()> now_ms;  // wall clock when empty
  BodyLimits body_limits;
  RecordBounds records;  // what a stored session, sample or screenshot may hold
  ConnectionLimits connection;
  // Limits of the hash that a sign-in with an unknown address is checked against, so that it
  // takes as long as one with a known address: the limits the accounts were made with.
  PasswordHashLimits password_limits = PasswordHashLimits::interactive();
  // Failed sign-ins before the server makes an account or address wait, and how long.
  SignInLimits sign_in;
  // The address of a reverse proxy in front: for its requests the client's address is the last
  // one in X-Forwarded-For (which that proxy must set). Empty: the peer is the client.
  std::string trusted_proxy;
  // The zone whose midnight cuts the day of an account that has no zone of its own.
  std::string default_time_zone = "UTC";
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

  // Both first prepare the screenshot folder (created or tightened to the owner alone, leftover
  // temporary files of uploads cut short removed; each change reported through
  // options.log_line or on standard error), then bind `host` (an address, never a wildcard
  // unless given) and `port` (0: any free port).
  // Serves on a background thread. Returns the bound port.
  Result<int> start(const std::string& host, int port);
  // Binds and serves on the calling thread until stop().
  Status run(const std::string& host, int port, const std::function<void(int)>& on_bound);
  void stop();

 private:
  Status prepare_files();
  // Binds each path to its handler (server/routes/).
  void install_routes();

  bool check_password(const std::string& password, const std::string* stored_hash);

  ServerStore& store_;
  ServerOptions options_;
  std::string dummy_hash_;
  std::unique_ptr<std::counting_semaphore<>> password_checks_;
  std::unique_ptr<SignInLimiter> sign_in_limiter_;
  std::unique_ptr<RouteContext> routes_;  // what the handlers share; outlives http_
  std::unique_ptr<GuardedHttpServer> http_;
  std::thread thread_;
};

}  // namespace pellwick::server
