// One upload run of 500 pending sessions and 1,600 pending screenshots (40 KB of WebP each,
// about 55 KB as base64) against the reference server, started as its own process on
// 127.0.0.1. Prints the run's wall time, its peak memory above the idle process, and the most
// client connections to the server open at once (sampled from /proc/net/tcp); beside it, in
// the same run, the anchor: plain libcurl multi with 6 transfers in flight sending the same
// bodies (prepared in memory beforehand) to the same server program, and the ratio of the two
// times. Each measurement gets a fresh server with an empty database, so that both find the
// server in the same state; repeats alternate run and anchor.
//
//   build/bench/bench/sync/sync_upload_bench [screenshots] [sessions] [repeats]
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/diagnostics.h"
#include "common/thread_owner.h"
#include "curl_anchor.h"
#include "platform/clock.h"
#include "records/session_upload_json.h"
#include "store/store.h"
#include "support/fakes.h"
#include "support/null_shell.h"
#include "sync/http_client.h"
#include "sync/screenshot_upload.h"
#include "sync/sync_service.h"
#include "sync/upload_run.h"
#include "upload_workload.h"

extern char** environ;

namespace {
using namespace pellwick;
using bench::kImageBytes;
using bench::Workload;

// Counts lines instead of printing 3,200 of them, and notes when the run's phases began: the
// first bulk, the first screenshot, the last answer to a screenshot.
class CountingDiagnostics final : public Diagnostics {
 public:
  using Clock = std::chrono::steady_clock;
  // Lines arrive escaped, as every sink gets them.
  void write_out(const std::string& line) override {
    ++out_lines;
    const auto now = Clock::now().time_since_epoch().count();
    if (line.rfind("Monitor: Syncing", 0) == 0) first_bulk.compare_exchange_strong(unset_, now);
    if (line.rfind("Monitor: Uploading screenshot", 0) == 0) {
      std::int64_t expected = 0;
      first_screenshot.compare_exchange_strong(expected, now);
    }
    if (line.rfind("Monitor: Upload success", 0) == 0) last_answer = now;
  }
  void write_err(const std::string& line) override {
    if (err_lines++ < 5) std::cerr << line << "\n";
  }
  // Seconds from `start` to a noted moment; negative when it never came.
  static double since(Clock::time_point start, const std::atomic<std::int64_t>& at) {
    if (at == 0) return -1;
    return std::chrono::duration<double>(Clock::time_point(Clock::duration(at.load())) - start)
        .count();
  }
  std::atomic<int> out_lines{0};
  std::atomic<int> err_lines{0};
  std::atomic<std::int64_t> first_bulk{0};
  std::atomic<std::int64_t> first_screenshot{0};
  std::atomic<std::int64_t> last_answer{0};

 private:
  std::int64_t unset_ = 0;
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

constexpr int kAnchorInFlight = 6;

// A reference server on an ephemeral loopback port with the demo account signed in.
struct Server {
  std::filesystem::path dir;
  pid_t pid = 0;
  int port = 0;
  std::string base_url;
  bench::SignedIn account;
  std::string token() const { return account.access_token; }
};

std::optional<Server> start_server() {
  char dir_template[] = "/tmp/pellwick-sync-bench-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return std::nullopt;
  Server server;
  server.dir = dir_template;
  const std::string server_db = (server.dir / "server.db").string();
  {
    std::string seed =
        std::string(PELLWICK_SERVER_EXE) + " seed-demo --db " + server_db + " > /dev/null";
    FILE* pipe = popen(seed.c_str(), "w");
    if (pipe == nullptr) return std::nullopt;
    std::fputs("bench-password\n", pipe);
    if (pclose(pipe) != 0) return std::nullopt;
  }
  int out_pipe[2];
  if (pipe(out_pipe) != 0) return std::nullopt;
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
  const int spawned =
      posix_spawn(&server.pid, exe.c_str(), &actions, nullptr, argv_server.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  if (spawned != 0) return std::nullopt;
  std::string first_line;
  char c = 0;
  while (read(out_pipe[0], &c, 1) == 1 && c != '\n') first_line.push_back(c);
  close(out_pipe[0]);
  auto colon = first_line.rfind(':');
  auto slash = first_line.rfind("/v1");
  if (colon == std::string::npos || slash == std::string::npos) return std::nullopt;
  server.port = std::stoi(first_line.substr(colon + 1, slash - colon - 1));
  server.base_url = "http://127.0.0.1:" + std::to_string(server.port) + "/v1";

  auto account = bench::sign_in(server.base_url, "demo@example.com", "bench-password");
  if (!account) return std::nullopt;
  server.account = *account;
  return server;
}

void stop_server(const Server& server) {
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::filesystem::remove_all(server.dir);
}

void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";  // resets VmHWM to the current RSS
}

// Samples the most established connections to `port` while it lives, every 50 ms. Reading
// /proc/net/tcp costs CPU in proportion to all the sockets of the machine; that CPU is the
// bench's, so it is taken out of the run's figure (cpu_seconds()).
class ConnectionSampler {
 public:
  explicit ConnectionSampler(int port)
      : thread_([this, port] {
          while (sampling_) {
            const int n = open_connections(port);
            if (n > most_) most_ = n;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          timespec ts{};
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
          own_cpu_ = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        }) {}
  int stop() {
    sampling_ = false;
    thread_.join();
    return most_;
  }
  // The sampler thread's own CPU, once stopped.
  double cpu_seconds() const { return own_cpu_; }

 private:
  std::atomic<bool> sampling_{true};
  std::atomic<int> most_{0};
  double own_cpu_ = 0;
  std::thread thread_;
};

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;  // of this process but the connection sampler (the server's is its own)
  // The program's phases, in seconds from the run's start: reading and the first bulk, the
  // first screenshot sent, the last screenshot answered.
  double first_bulk = -1, first_screenshot = -1, last_answer = -1;
  double peak_above_idle_mb = 0;
  int most_connections = 0;
  bool complete = false;  // everything accepted (run: nothing left pending)
};

// The program's run: the pending rows in a local database, one upload_pending_items.
std::optional<Measured> measure_program(const Workload& work) {
  auto server = start_server();
  if (!server) return std::nullopt;
  testing::FakeProtector protector;
  const std::filesystem::path db_path = server->dir / "auth_v2.db";
  store::run_schema_check(db_path);
  {
    User user;
    user.uuid = server->account.account_id;
    user.name = "Demo User";
    user.email = "demo@example.com";
    user.token = server->token();
    user.refresh_token = server->account.refresh_token;
    user.projects = {{server->account.project_id, "bench"}};
    user.current_project_id = server->account.project_id;
    auto db = store::open_database(db_path);
    if (!db || !store::save_login(*db, user, protector)) return std::nullopt;
    if (!bench::insert_pending(*db, work, server->account.project_id)) return std::nullopt;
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
  deps.base_url = server->base_url;
  deps.diagnostics = diagnostics;
  ThreadOwner owner;
  deps.work = &owner;
  Result<sync::SyncService> made = sync::SyncService::create(deps);
  if (!made) {
    stop_server(*server);
    return std::nullopt;
  }
  Measured m;
  {
    sync::SyncService service = std::move(*made);
    malloc_trim(0);
    const long idle_rss_kb = status_kb("VmRSS:");
    reset_peak_memory();
    ConnectionSampler sampler(server->port);
    const double cpu0 = process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    service.upload_pending_items();
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m.most_connections = sampler.stop();
    m.cpu_seconds = process_cpu_seconds() - cpu0 - sampler.cpu_seconds();
    m.peak_above_idle_mb = static_cast<double>(status_kb("VmHWM:") - idle_rss_kb) / 1024.0;
    m.first_bulk = CountingDiagnostics::since(started, diagnostics->first_bulk);
    m.first_screenshot = CountingDiagnostics::since(started, diagnostics->first_screenshot);
    m.last_answer = CountingDiagnostics::since(started, diagnostics->last_answer);
  }
  if (diagnostics->err_lines > 0) std::cerr << diagnostics->err_lines << " error lines\n";
  if (auto db = store::open_database(db_path)) {
    if (auto q = db->query("SELECT (SELECT COUNT(*) FROM sessions WHERE status = 'pending'), "
                           "(SELECT COUNT(*) FROM pending_screenshots)");
        q && q->step().ok() && q->column_int64(1).ok()) {
      m.complete = q->column_int64(0).value() == 0 && q->column_int64(1).value() == 0;
    }
  }
  stop_server(*server);
  return m;
}

// The anchor: the same bodies, built beforehand, sent by plain libcurl multi.
std::optional<Measured> measure_anchor(const Workload& work) {
  auto server = start_server();
  if (!server) return std::nullopt;
  Measured m;
  {
    malloc_trim(0);
    const long idle_rss_kb = status_kb("VmRSS:");
    reset_peak_memory();
    const std::vector<std::string> bulks = bench::session_bulks(work, server->account.project_id);
    const std::vector<std::string> shots =
        bench::screenshot_bodies(work, server->account.project_id);
    ConnectionSampler sampler(server->port);
    const double cpu0 = process_cpu_seconds();
    const auto started = std::chrono::steady_clock::now();
    const bench::AnchorResult sent = bench::run_curl_anchor(
        server->base_url + "/client/sessions", bulks, server->base_url + "/client/screenshots",
        shots, server->token(), kAnchorInFlight);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m.most_connections = sampler.stop();
    m.cpu_seconds = process_cpu_seconds() - cpu0 - sampler.cpu_seconds();
    m.peak_above_idle_mb = static_cast<double>(status_kb("VmHWM:") - idle_rss_kb) / 1024.0;
    m.complete = sent.accepted == sent.sent;
  }
  stop_server(*server);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  Workload work;
  work.screenshots = argc > 1 ? std::atoi(argv[1]) : 1600;
  work.sessions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  work.now_ms = platform::system_clock().now_ms();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::printf(
      "upload run: %d sessions, %d screenshots of %zu KB (base64 %zu KB); anchor: libcurl "
      "multi, %d transfers in flight, same bodies built beforehand\n",
      work.sessions, work.screenshots, kImageBytes / 1024, (kImageBytes + 2) / 3 * 4 / 1024,
      kAnchorInFlight);
  std::vector<double> ratios;
  bool complete = true;
  for (int r = 1; r <= repeats; ++r) {
    const auto program = measure_program(work);
    if (!program) return fail("the program's run could not be set up");
    const auto anchor = measure_anchor(work);
    if (!anchor) return fail("the anchor's run could not be set up");
    complete = complete && program->complete && anchor->complete;
    ratios.push_back(program->seconds / anchor->seconds);
    std::printf(
        "  run %d: program %.2f s (CPU %.2f s), %.1f MB above idle, %d connections%s | anchor "
        "%.2f s (CPU %.2f s), %.1f MB above idle, %d connections%s | ratio %.2f (target <= 1.3; "
        "memory < 40 MB)\n",
        r, program->seconds, program->cpu_seconds, program->peak_above_idle_mb,
        program->most_connections, program->complete ? "" : " (NOT ALL SENT)", anchor->seconds,
        anchor->cpu_seconds, anchor->peak_above_idle_mb, anchor->most_connections,
        anchor->complete ? "" : " (NOT ALL ACCEPTED)", ratios.back());
    std::printf(
        "         program's phases: first bulk at %.2f s, first screenshot at %.2f s, last "
        "answer at %.2f s, end (marking done) at %.2f s\n",
        program->first_bulk, program->first_screenshot, program->last_answer, program->seconds);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("  median ratio %.2f\n", ratios[ratios.size() / 2]);
  return complete ? 0 : 1;
}
