#pragma once
// A tracker App over a real database file in a temporary directory, a fake shell, a fake clock,
// a reversible fake token protector, a port that records what the core asks for and a real
// work owner.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/thread_owner.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "records/types.h"
#include "state/app_state.h"
#include "store/store.h"
#include "support/fake_shell.h"
#include "support/fakes.h"
#include "support/recording_port.h"
#include "tracker/app.h"

namespace pellwick::testing {

// 2026-03-10 12:00:00 UTC; the tests run in UTC, so the local day began 12 hours earlier.
inline constexpr std::int64_t kNoon = 1773144000000;

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    char pattern[] = "/tmp/pellwick-tracker-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    db_path_ = dir_ / "auth_v2.db";
    state_.monitor = std::make_shared<MonitorFlags>(0);
    state_.set_db_path(db_path_);
    {
      auto db = store::open_database(db_path_);
      ASSERT_TRUE(db.ok());
      ASSERT_TRUE(store::init_schema(*db).ok());
    }
    shell_.add_window("main");
    shell_.add_window("idle");
    shell_.add_window("quit");
    app_ = std::make_unique<tracker::App>(shell_, state_, clock_, protector_, port_);
    app_->set_work(work_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  store::Database db() {
    auto db = store::open_database(db_path_);
    EXPECT_TRUE(db.ok());
    return std::move(db).value();
  }

  static User user(std::optional<std::string> current = "p1") {
    User u;
    u.uuid = "u-1";
    u.name = "Ada";
    u.email = "ada@example.org";
    u.token = "tok";
    u.projects = {{"p1", "Alpha"}, {"p2", "Beta"}};
    u.current_project_id = std::move(current);
    return u;
  }
  void store_user(const User& u) {
    auto d = db();
    ASSERT_TRUE(store::save_login(d, u, protector_).ok());
  }

  // Every session row, ordered by id.
  std::vector<SessionRecord> sessions() {
    auto d = db();
    auto st =
        d.query("SELECT " + std::string(store::kSessionColumns) + " FROM sessions ORDER BY id");
    EXPECT_TRUE(st.ok());
    if (!st.ok()) return {};
    auto read = st->collect(store::read_session);
    EXPECT_TRUE(read.ok()) << read.error();
    if (!read.ok()) return {};
    return std::move(*read);
  }
  void exec(const std::string& sql) {
    auto d = db();
    auto r = d.execute(sql);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // What the activity and the capture loop get from the timer's start.
  tracker::LoopContext activity_context() { return {state_, clock_, app_->outages.sample}; }
  tracker::LoopContext capture_context() { return {state_, clock_, app_->outages.screenshot}; }

  std::vector<bool> timer_active_events() {
    std::vector<bool> out;
    for (auto& e : shell_.emitted("timer-active")) out.push_back(e.payload.as_bool());
    return out;
  }

  std::filesystem::path dir_;
  std::filesystem::path db_path_;
  AppState state_;
  FakeShell shell_;
  FakeClock clock_{kNoon};
  FakeProtector protector_;
  RecordingPort port_;
  // Real threads for the commands that answer from a task; outlives the App.
  ThreadOwner work_;
  std::unique_ptr<tracker::App> app_;
};

}  // namespace pellwick::testing
