#include "app/setup.h"

#include <chrono>
#include <functional>
#include <thread>

#include "common/thread_start.h"
#include "support/eventually.h"
#include "support/fake_work_owner.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_tick.h"
#include "tray/tray_menu.h"

namespace pellwick::testing {
namespace {

class SetupTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    data_dir_ = dir_ / "data" / "com.morvane.pellwick";
    shell_.set_data_dir(data_dir_.string());
    state_.set_db_path({});
  }
  // The prompt thread is counted, then started on a thread of its own as in the program.
  Status setup() {
    app_->set_work(counting_owner_);
    return app::setup_app(*app_, {.start_timer_thread = false});
  }
  // The data folder's database as an earlier run left it: a stored user and an active session
  // of `heartbeats` heartbeat minutes (the first one five minutes in).
  void earlier_run(int heartbeats) {
    std::filesystem::create_directories(data_dir_);
    state_.set_db_path(data_dir_ / "auth_v2.db");
    auto d = store::open_database(state_.db_path());
    ASSERT_TRUE(d.ok() && store::init_schema(*d).ok());
    ASSERT_TRUE(store::save_login(*d, user(), protector_).ok());
    ASSERT_TRUE(store::start_project_session(*d, "p1", clock_).ok());
    for (int i = 0; i < heartbeats; ++i) {
      clock_.advance(300'000);
      ASSERT_TRUE(store::update_session_heartbeat(*d, 1, 0, 7, clock_).ok());
    }
  }
  // The one-shot thread emits almost at once with the fake clock.
  std::size_t wait_for(const std::string& event, std::size_t count) {
    (void)eventually([&] { return shell_.emitted(event).size() >= count; });
    return shell_.emitted(event).size();
  }
  std::filesystem::path data_dir_;
  int prompt_threads_ = 0;  // setup runs on the test thread
  StarterOwner counting_owner_{[this](std::function<void()> body) {
    ++prompt_threads_;
    return pellwick::start_thread(std::move(body));
  }};
};

TEST_F(SetupTest, FirstStartCreatesEverything) {
  RecordedLines lines;
  ASSERT_TRUE(setup().ok());
  const std::string out = lines.out_text();
  EXPECT_EQ(out, "DB: Stopping all active sessions\nDB: Stopped 0 sessions totally\n");
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"upload", "fetch", "idle", "loop"}));

  EXPECT_EQ(state_.db_path(), data_dir_ / "auth_v2.db");
  auto d = store::open_database(state_.db_path());
  ASSERT_TRUE(d.ok());
  auto tables = d->query(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
      "('users','projects','sessions','pending_screenshots','activity_logs')");
  ASSERT_TRUE(tables.ok() && *tables->step());
  EXPECT_EQ(*tables->column_int64(0), 5);

  EXPECT_TRUE(shell_.tray_created());
  EXPECT_EQ(shell_.tray_image().width, 196u);  // "--:--:--"
  ASSERT_EQ(shell_.menu().size(), 4u);
  EXPECT_EQ(shell_.menu()[1].text, "Not Logged In");
  EXPECT_EQ(shell_.listener_count("internal:idle_gap_detected"), 1u);
  // No prompt thread was started, so no "request-login" can follow.
  EXPECT_EQ(prompt_threads_, 0);
  EXPECT_TRUE(shell_.emitted("request-login").empty());
  EXPECT_FALSE(state_.monitor->running);
}

// A stored user: the menu reads "Logged in as ...", "request-login" is emitted once, and a
// session left active by the earlier run ends at its last heartbeat, not at the start-up time.
TEST_F(SetupTest, StoredUserAndStaleSession) {
  earlier_run(1);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path keep = db_path_;
  db_path_ = state_.db_path();
  clock_.advance(3'600'000);
  ASSERT_TRUE(setup().ok());
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, kNoon + 300'000);
  EXPECT_EQ(shell_.menu()[1].text, "Logged in as ada@example.org");
  EXPECT_EQ(prompt_threads_, 1);
  EXPECT_EQ(wait_for("request-login", 1), 1u);
  EXPECT_TRUE(shell_.emitted("request-login")[0].payload.is_null());
  db_path_ = keep;
}

// The pending upload starts before the windows exist. By then the sessions an earlier run left
// active have ended (the upload must not send them as running), and nothing that needs the
// windows or the tray has started; the rest follows once the windows exist.
TEST_F(SetupTest, PendingUploadStartsBeforeTheWindowsOnAClosedDatabase) {
  earlier_run(0);
  ASSERT_FALSE(HasFatalFailure());
  const std::filesystem::path keep = db_path_;
  db_path_ = state_.db_path();
  app_->set_work(counting_owner_);

  ASSERT_TRUE(app::setup_before_windows(*app_).ok());
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"upload"}));
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_FALSE(shell_.tray_created());
  EXPECT_EQ(shell_.listener_count("logout-user"), 0u);
  EXPECT_EQ(prompt_threads_, 0);

  ASSERT_TRUE(app::setup_after_windows(*app_, {.start_timer_thread = false}).ok());
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"upload", "fetch", "idle", "loop"}));
  EXPECT_TRUE(shell_.tray_created());
  EXPECT_EQ(shell_.menu()[1].text, "Logged in as ada@example.org");
  EXPECT_EQ(shell_.listener_count("logout-user"), 1u);
  EXPECT_EQ(prompt_threads_, 1);
  EXPECT_EQ(wait_for("request-login", 1), 1u);
  db_path_ = keep;
}

TEST_F(SetupTest, IdleGapEventReachesTheMonitoringSeam) {
  ASSERT_TRUE(setup().ok());
  shell_.fire("internal:idle_gap_detected", 301u);
  EXPECT_EQ(port_.gap(), 301u);
}

// A file that is no database: start-up reports it and goes on signed out.
TEST_F(SetupTest, BrokenDatabaseStillStarts) {
  std::filesystem::create_directories(data_dir_);
  {
    std::FILE* f = std::fopen((data_dir_ / "auth_v2.db").c_str(), "w");
    std::fputs("this is not a database, just some text that fills the header page....", f);
    std::fclose(f);
  }
  RecordedLines lines;
  ASSERT_TRUE(setup().ok());
  const std::string out = lines.out_text();
  const std::string err = lines.err_text();
  EXPECT_EQ(err.rfind("Failed to init db: ", 0), 0u) << err;
  EXPECT_EQ(out.find("totally"), std::string::npos) << out;
  EXPECT_EQ(shell_.menu().size(), 4u);
}

// The data folder and the database file hold private data: a start makes them the owner's
// alone, a new folder from the outset and an older one open to others with one line.
TEST_F(SetupTest, DataFolderAndDatabaseAreTheOwnersAlone) {
  auto mode_of = [](const std::filesystem::path& p) {
    return std::filesystem::status(p).permissions() & std::filesystem::perms::mask;
  };
  using std::filesystem::perms;
  {
    RecordedLines lines;
    ASSERT_TRUE(setup().ok());
    EXPECT_EQ(mode_of(data_dir_), perms::owner_all);
    EXPECT_EQ(mode_of(data_dir_ / "auth_v2.db"), perms::owner_read | perms::owner_write);
    EXPECT_EQ(lines.out_text().find("Restricted"), std::string::npos) << lines.out_text();
  }
  std::filesystem::permissions(data_dir_, perms::owner_all | perms::group_read | perms::group_exec |
                                              perms::others_read | perms::others_exec);
  std::filesystem::permissions(data_dir_ / "auth_v2.db", perms::owner_read | perms::owner_write |
                                                             perms::group_read |
                                                             perms::others_read);
  RecordedLines lines;
  ASSERT_TRUE(setup().ok());
  EXPECT_EQ(mode_of(data_dir_), perms::owner_all);
  EXPECT_EQ(mode_of(data_dir_ / "auth_v2.db"), perms::owner_read | perms::owner_write);
  EXPECT_NE(lines.out_text().find("DB: Restricted to the owner: " + data_dir_.string() +
                                  " 0755 -> 0700, " + (data_dir_ / "auth_v2.db").string() +
                                  " 0644 -> 0600\n"),
            std::string::npos)
      << lines.out_text();
}

TEST_F(SetupTest, FatalFailures) {
  shell_.set_data_dir("");
  auto r = setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to get app data dir", 0), 0u);

  std::FILE* f = std::fopen((dir_ / "file").c_str(), "w");
  std::fclose(f);
  shell_.set_data_dir((dir_ / "file" / "sub").string());
  r = setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to create app data dir", 0), 0u);

  shell_.set_data_dir(data_dir_.string());
  shell_.fail_tray("no tray");
  r = setup();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no tray");
}

}  // namespace
}  // namespace pellwick::testing
