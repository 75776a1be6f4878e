#pragma once
// The reference REST server: sign-in, project list, today's sessions, bulk session upload,
// token refresh and screenshot upload, under /v1, with CORS for the desktop page's origin.
//
// Threads: start() serves on a thread of its own (cpp-httplib's pool answers requests);
// stop() and the destructor may be called from any other thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"
#include "server_store.h"

namespace httplib {
class Server;
}

namespace pellwick::server {

struct ServerOptions {
  std::filesystem::path screenshot_dir;             // created on demand
  std::int64_t access_ttl_ms = 15 * 60 * 1000;      // access tokens
  std::int64_t refresh_ttl_ms = 30LL * 86'400'000;  // refresh tokens (rotated on use)
  // A rotated refresh token stays usable this long, until its replacement is first used.
  std::int64_t refresh_grace_ms = 120'000;
  std::string cors_origin = "app://localhost";  // the page's origin
  bool access_log = false;                      // one stdout line per request
  std::function<std::int64_t()> now_ms;         // wall clock when empty
};

class ApiServer {
 public:
  // `store` must outlive the server.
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
  void install_routes();

  ServerStore& store_;
  ServerOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
};

}  // namespace pellwick::server
