#pragma once
// What the sync tests share: a real database in a temporary directory, fakes for what the OS
// and the shell own, recorded diagnostic lines, and a scriptable HTTP server on 127.0.0.1.
#include <httplib.h>  // first: cpp-httplib must precede anything that may pull in X11

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/token_protector.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "store/store.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/fake_work_owner.h"
#include "support/fakes.h"
#include "support/recorded_lines.h"
#include "sync/sync_service.h"

namespace pellwick::sync::testing {

using pellwick::testing::err_line;
using pellwick::testing::eventually;
using pellwick::testing::FakeClock;
using pellwick::testing::FakeProtector;
using pellwick::testing::FakeShell;
using pellwick::testing::LineRecorder;
using pellwick::testing::out_line;

// A real HTTP server on 127.0.0.1 whose answers each test scripts per "METHOD /path". It
// records every request; unscripted requests get 404. Handlers may block until release().
class ScriptServer {
 public:
  struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  ScriptServer() {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.body, req.headers});
        auto it = handlers_.find(req.method + " " + req.path);
        if (it != handlers_.end()) handler = it->second;
      }
      int now = ++in_flight_;
      int seen = max_in_flight_.load();
      while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 404;
      }
      --in_flight_;
    };
    http_.Get(".*", dispatch);
    http_.Post(".*", dispatch);
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    // The socket listens already (connections wait in its backlog); this only keeps the
    // destructor's stop() from racing the loop's start.
    (void)eventually([this] { return http_.is_running(); });
  }
  ~ScriptServer() {
    release();
    http_.stop();
    thread_.join();
  }

  void on(const std::string& route, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[route] = std::move(handler);
  }
  // A fixed answer.
  void reply(const std::string& route, int status, std::string body = "",
             std::string type = "application/json") {
    on(route, [status, body, type](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, type);
    });
  }
  // Blocks the handler until release() (the destructor releases too), then answers `status`.
  // The 60-s bound only keeps a broken test from hanging; it is far above any time-out a test
  // expects to end a held request first.
  void hold(const std::string& route, int status = 200) {
    on(route, [this, status](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(gate_mutex_);
      gate_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
      res.status = status;
    });
  }
  void release() {
    {
      std::lock_guard lock(gate_mutex_);
      released_ = true;
    }
    gate_.notify_all();
  }

  std::vector<Recorded> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<Recorded> requests_to(const std::string& path) {
    std::vector<Recorded> out;
    for (const Recorded& r : requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  int in_flight() const { return in_flight_.load(); }
  int max_in_flight() const { return max_in_flight_.load(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  httplib::Server http_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Recorded> requests_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool released_ = false;
};

// A temporary database with the schema, and a SyncService wired to fakes and `base_url`.
class SyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pellwick-sync-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    db_path_ = dir_ / "auth_v2.db";
    store::run_schema_check(db_path_);
    state_ = std::make_shared<AppState>();
    state_->monitor = std::make_shared<MonitorFlags>(0);
    state_->set_db_path(db_path_);
    diagnostics_ = std::make_shared<LineRecorder>();
  }
  void TearDown() override {
    for (auto& service : services_) service.wait_for_tasks();
    std::filesystem::remove_all(dir_);
  }

  SyncService service(const std::string& base_url, HttpSettings http = short_timeouts()) {
    SyncDeps deps;
    deps.state = state_;
    deps.shell = &shell_;
    deps.protector = &protector_;
    deps.clock = &clock_;
    deps.base_url = base_url;
    deps.http = http;
    deps.limits = limits_;
    owners_.push_back(std::make_unique<pellwick::testing::StarterOwner>(start_thread_));
    deps.work = work_ != nullptr ? work_ : owners_.back().get();
    deps.diagnostics = diagnostics_;
    deps.exit_process = [this](int code) {
      if (before_exit_) before_exit_();
      std::lock_guard lock(exit_mutex_);
      exit_codes_.push_back(code);
    };
    Result<SyncService> made = SyncService::create(std::move(deps));
    EXPECT_TRUE(made.ok()) << made.error();
    services_.push_back(std::move(*made));
    return services_.back();
  }
  static HttpSettings short_timeouts() {
    HttpSettings http;
    http.connect_timeout = std::chrono::milliseconds(2000);
    http.low_speed_time = std::chrono::seconds(1);
    return http;
  }

  store::Database db() { return store::open_database(db_path_).value(); }
  void exec(const std::string& sql) { ASSERT_TRUE(db().execute(sql).ok()) << sql; }
  std::int64_t count(const std::string& sql) {
    store::Database conn = db();
    auto stmt = conn.query(sql);
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->step().value());
    return stmt->column_int64(0).value();
  }

  User user(std::optional<std::string> refresh = "refresh-1") {
    User u;
    u.uuid = "user-1";
    u.name = "Ann";
    u.email = "ann@example.com";
    u.token = "access-1";
    u.refresh_token = std::move(refresh);
    u.projects = {{"p-1", "One"}};
    u.current_project_id = "p-1";
    return u;
  }
  void store_user(const User& u) {
    store::Database conn = db();
    ASSERT_TRUE(store::save_login(conn, u, protector_).ok());
  }
  std::optional<User> stored_user() { return store::open_db_get_user(db_path_, protector_); }

  void add_session(const std::string& uuid, std::int64_t start, std::optional<std::int64_t> end,
                   bool active, const std::string& status = "pending") {
    exec(
        "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
        "deducted_seconds, status, keyboard_events, mouse_events) VALUES ('" +
        uuid + "', 'p-1', " + std::to_string(start) + ", " + (end ? std::to_string(*end) : "NULL") +
        ", " + (active ? "1" : "0") + ", 3, 1, '" + status + "', 0, 42)");
  }
  void add_log(const std::string& session_uuid, const std::string& app) {
    store::Database conn = db();
    ASSERT_TRUE(
        store::insert_activity_log(conn, session_uuid, "p-1", app, "title", std::nullopt, clock_)
            .ok());
  }
  void add_screenshot(const std::string& session_uuid, const std::string& image = "UklGRg==") {
    store::Database conn = db();
    ASSERT_TRUE(store::add_pending_screenshot(conn, session_uuid, "p-1", image, clock_).ok());
  }
  std::vector<int> exit_codes() {
    std::lock_guard lock(exit_mutex_);
    return exit_codes_;
  }

  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  std::shared_ptr<AppState> state_;
  FakeShell shell_;
  FakeProtector protector_;
  FakeClock clock_{1'772'971'200'000};  // 2026-03-08 12:00 UTC
  std::shared_ptr<LineRecorder> diagnostics_;
  // What service() gives the next service it makes.
  RequestLimits limits_;
  ThreadStarter start_thread_ = pellwick::start_thread;
  // One per service, over start_thread_ as it was when the service was made; they outlive the
  // services' tasks (waited for in TearDown).
  std::vector<std::unique_ptr<pellwick::testing::StarterOwner>> owners_;
  // When set, the owner of every service made after (instead of one over start_thread_).
  WorkOwner* work_ = nullptr;
  std::vector<SyncService> services_;
  // Runs on the quitting thread when a service ends the process, before the code is recorded.
  std::function<void()> before_exit_;
  std::mutex exit_mutex_;
  std::vector<int> exit_codes_;
};

}  // namespace pellwick::sync::testing
