// One upload run of 500 pending sessions and 1,600 pending screenshots (40 KB of WebP each,
// about 55 KB as base64) against the reference server, started as its own process on
// 127.0.0.1. Prints the run's wall time, its peak memory above the idle process, and the most
// client connections to the server open at once (sampled from /proc/net/tcp).
//
//   build/release/bench/sync/sync_upload_bench [screenshots] [sessions]
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/null_shell.h"
#include "sync/http_client.h"
#include "sync/sync_service.h"

extern char** environ;

namespace {
using namespace pellwick;

// Counts lines instead of printing 3,200 of them.
class CountingDiagnostics final : public sync::Diagnostics {
 public:
  void out(const std::string&) override { ++out_lines; }
  void err(const std::string& line) override {
    if (err_lines++ < 5) std::cerr << line << "\n";
  }
  std::atomic<int> out_lines{0};
  std::atomic<int> err_lines{0};
};

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Established TCP connections whose remote end is 127.0.0.1:port.
int open_connections(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "01") ++n;
  }
  return n;
}

int fail(const std::string& message) {
  std::cerr << "sync_upload_bench: " << message << "\n";
  return 1;
}

std::string random_base64(std::size_t bytes, std::mt19937& rng) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out((bytes + 2) / 3 * 4, 'A');
  for (char& c : out) c = kAlphabet[rng() % 64];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int screenshot_count = argc > 1 ? std::atoi(argv[1]) : 1600;
  const int session_count = argc > 2 ? std::atoi(argv[2]) : 500;
  const std::size_t image_bytes = 40 * 1024;

  char dir_template[] = "/tmp/pellwick-sync-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return fail("mkdtemp failed");
  const std::filesystem::path dir = dir_template;
  const std::string server_db = (dir / "server.db").string();

  // The server: demo account, then serve on an ephemeral loopback port.
  {
    std::string seed =
        std::string(PELLWICK_SERVER_EXE) + " seed-demo --db " + server_db + " > /dev/null";
    FILE* pipe = popen(seed.c_str(), "w");
    if (pipe == nullptr) return fail("cannot run the server's seed-demo");
    std::fputs("bench-password\n", pipe);
    if (pclose(pipe) != 0) return fail("seed-demo failed");
  }
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::string exe = PELLWICK_SERVER_EXE;
  std::vector<std::string> args = {exe,        "serve",       "--db",   server_db,
                                   "--listen", "127.0.0.1:0", "--quiet"};
  std::vector<char*> argv_server;
  for (auto& a : args) argv_server.push_back(a.data());
  argv_server.push_back(nullptr);
  pid_t server_pid = 0;
  if (posix_spawn(&server_pid, exe.c_str(), &actions, nullptr, argv_server.data(), environ) != 0) {
    return fail("cannot start the server");
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  std::string first_line;
  char c = 0;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') first_line.push_back(c);
  auto colon = first_line.rfind(':');
  auto slash = first_line.rfind("/v1");
  if (colon == std::string::npos || slash == std::string::npos) return fail("no server address");
  const int port = std::stoi(first_line.substr(colon + 1, slash - colon - 1));
  const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";

  // Sign in the way the page does.
  auto http = sync::HttpClient::create();
  sync::HttpRequest login;
  login.method = "POST";
  login.url = base_url + "/auth/login";
  login.headers = {"Content-Type: application/json"};
  login.body = std::make_shared<const std::string>(
      R"({"email":"demo@example.com","password":"bench-password"})");
  login.read_body = true;
  auto signed_in = http->send(login).get();
  if (!signed_in || signed_in->status != 200) return fail("sign-in failed");
  boost::json::value account = boost::json::parse(signed_in->body);
  sync::HttpRequest projects;
  projects.url = base_url + "/desktop/projects?projectType=pellwick";
  projects.headers = {
      "Authorization: Bearer " +
          std::string(account.at("credentials").at("access").at("token").as_string()),
      "x-app-source: desktop"};
  projects.read_body = true;
  auto listed = http->send(projects).get();
  if (!listed || listed->status != 200) return fail("project list failed");
  http.reset();
  const std::string project_id(
      boost::json::parse(listed->body).at("results").at(0).at("id").as_string());

  // The local database with everything pending.
  testing::FakeProtector protector;
  const std::filesystem::path db_path = dir / "auth_v2.db";
  store::run_schema_check(db_path);
  {
    User user;
    user.uuid = std::string(account.at("account").at("id").as_string());
    user.name = "Demo User";
    user.email = "demo@example.com";
    user.token = std::string(account.at("credentials").at("access").at("token").as_string());
    user.refresh_token =
        std::string(account.at("credentials").at("refresh").at("token").as_string());
    user.projects = {{project_id, "bench"}};
    user.current_project_id = project_id;
    auto db = store::open_database(db_path);
    if (!db || !store::save_login(*db, user, protector)) return fail("cannot store the user");
    (void)db->execute("BEGIN");
    std::mt19937 rng(42);
    const std::int64_t now = platform::system_clock().now_ms();
    for (int i = 0; i < session_count; ++i) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
      const std::int64_t start = now - 600'000LL * (session_count - i);
      (void)db->execute(
          "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
          "deducted_seconds, status, keyboard_events, mouse_events) VALUES (?1, ?2, ?3, ?4, 0, 0, "
          "0, 'pending', 0, 100)",
          {std::string_view(uuid), project_id, start, start + 599'000});
      for (int k = 0; k < 4; ++k) {
        (void)db->execute(
            "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, "
            "window_title, url) VALUES (?1, ?2, ?3, 'editor', 'a window title of some length', "
            "NULL)",
            {std::string_view(uuid), project_id, start + k * 5000});
      }
    }
    for (int i = 0; i < screenshot_count; ++i) {
      char uuid[40];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i % session_count);
      (void)db->execute(
          "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
          "VALUES (?1, ?2, ?3, ?4)",
          {std::string_view(uuid), project_id, now - i, random_base64(image_bytes, rng)});
    }
    if (!db->execute("COMMIT")) return fail("cannot fill the database");
  }

  testing::NullShell shell;
  auto diagnostics = std::make_shared<CountingDiagnostics>();
  auto state = std::make_shared<AppState>();
  state->monitor = std::make_shared<MonitorFlags>(0);
  state->set_db_path(db_path);
  sync::SyncDeps deps;
  deps.state = state;
  deps.shell = &shell;
  deps.protector = &protector;
  deps.clock = &platform::system_clock();
  deps.base_url = base_url;
  deps.diagnostics = diagnostics;
  sync::SyncService service(deps);

  malloc_trim(0);
  const long idle_rss_kb = status_kb("VmRSS:");
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets VmHWM to the current RSS
  }

  std::atomic<bool> sampling{true};
  std::atomic<int> max_connections{0};
  std::thread sampler([&] {
    while (sampling) {
      int n = open_connections(port);
      if (n > max_connections) max_connections = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const auto started = std::chrono::steady_clock::now();
  service.upload_pending_items();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  sampling = false;
  sampler.join();
  const long peak_kb = status_kb("VmHWM:");

  std::int64_t left_sessions = -1;
  std::int64_t left_screenshots = -1;
  if (auto db = store::open_database(db_path)) {
    if (auto q = db->query("SELECT (SELECT COUNT(*) FROM sessions WHERE status = 'pending'), "
                           "(SELECT COUNT(*) FROM pending_screenshots)");
        q && q->step().ok() && q->column_int64(1).ok()) {
      left_sessions = q->column_int64(0).value();
      left_screenshots = q->column_int64(1).value();
    }
  }

  kill(server_pid, SIGTERM);
  waitpid(server_pid, nullptr, 0);
  std::filesystem::remove_all(dir);

  std::printf("upload run: %d sessions, %d screenshots of %zu KB (base64 %zu KB)\n", session_count,
              screenshot_count, image_bytes / 1024, (image_bytes + 2) / 3 * 4 / 1024);
  std::printf("  time                 %.2f s   (target < 20 s)\n", seconds);
  std::printf("  idle RSS             %.1f MB\n", static_cast<double>(idle_rss_kb) / 1024.0);
  std::printf("  peak above idle      %.1f MB  (target < 150 MB)\n",
              static_cast<double>(peak_kb - idle_rss_kb) / 1024.0);
  std::printf("  most connections    %d      (target <= 6)\n", max_connections.load());
  std::printf("  lines out/err        %d / %d\n", diagnostics->out_lines.load(),
              diagnostics->err_lines.load());
  std::printf("  left pending         %lld sessions, %lld screenshots\n",
              static_cast<long long>(left_sessions), static_cast<long long>(left_screenshots));
  return left_sessions == 0 && left_screenshots == 0 ? 0 : 1;
}
