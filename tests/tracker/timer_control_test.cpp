#include "tracker/timer_control.h"

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"

namespace pellwick::testing {
namespace {

using tracker::logout;
using tracker::start_timer;
using tracker::stop_timer;

using TimerControlTest = TrackerTest;

TEST_F(TimerControlTest, StartOpensOneSessionAndSetsTheFlags) {
  store_user(user());
  MonitorFlags& flags = *state_.monitor;
  flags.input_count = 7;
  flags.keyboard_count = 3;
  clock_.set(kNoon + 1500);

  ASSERT_TRUE(start_timer(app_->timer()).ok());
  ASSERT_TRUE(start_timer(app_->timer()).ok());  // already running: nothing more

  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].is_active);
  EXPECT_EQ(rows[0].project_id, "p1");
  EXPECT_EQ(rows[0].start_time, kNoon + 1500);
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_TRUE(flags.running);
  EXPECT_EQ(flags.last_input_secs, static_cast<std::uint64_t>((kNoon + 1500) / 1000));
  EXPECT_EQ(flags.input_count, 0u);
  EXPECT_EQ(flags.keyboard_count, 0u);
  EXPECT_EQ(timer_active_events(), std::vector<bool>{true});
  EXPECT_EQ(port_.count("capture"), 1);
  EXPECT_EQ(port_.count("activity"), 1);
  EXPECT_EQ(shell_.menu_sets(), 1);
  auto menu = shell_.menu();
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_FALSE(menu[3].enabled);  // Start Timer
  EXPECT_TRUE(menu[4].enabled);   // Stop Timer
}

// A second start while a session is active touches nothing: counters, menu, event.
TEST_F(TimerControlTest, StartWhileActiveChangesNothing) {
  store_user(user());
  ASSERT_TRUE(start_timer(app_->timer()).ok());
  MonitorFlags& flags = *state_.monitor;
  flags.input_count = 9;
  flags.last_input_secs = 5;
  clock_.advance(60'000);
  ASSERT_TRUE(start_timer(app_->timer()).ok());
  EXPECT_EQ(flags.input_count, 9u);
  EXPECT_EQ(flags.last_input_secs, 5u);
  EXPECT_EQ(shell_.menu_sets(), 1);
  EXPECT_EQ(timer_active_events().size(), 1u);
  EXPECT_EQ(port_.count("capture"), 1);
}

TEST_F(TimerControlTest, StartAndStopWithoutUserOrProjectDoNothing) {
  for (bool with_user : {false, true}) {
    SCOPED_TRACE(with_user);
    if (with_user) store_user(user(std::nullopt));
    state_.monitor->running = true;
    EXPECT_TRUE(start_timer(app_->timer()).ok());
    EXPECT_TRUE(stop_timer(app_->timer()).ok());
    EXPECT_FALSE(state_.monitor->running);  // nothing can be tracked: the loops stop
    EXPECT_TRUE(sessions().empty());
    EXPECT_TRUE(shell_.emitted().empty());
    EXPECT_EQ(shell_.menu_sets(), 0);
    EXPECT_EQ(port_.count("capture"), 0);
  }
}

TEST_F(TimerControlTest, StopClosesTheSessionAndClearsRunning) {
  store_user(user());
  ASSERT_TRUE(start_timer(app_->timer()).ok());
  clock_.advance(42'000);
  ASSERT_TRUE(stop_timer(app_->timer()).ok());
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, kNoon + 42'000);
  EXPECT_FALSE(state_.monitor->running);
  EXPECT_EQ(timer_active_events(), (std::vector<bool>{true, false}));
  auto menu = shell_.menu();
  EXPECT_TRUE(menu[3].enabled);
  EXPECT_FALSE(menu[4].enabled);
}

// Stop without an active session still rebuilds the menu, clears the flag and tells the page.
TEST_F(TimerControlTest, StopWithoutActiveSessionStillReportsStopped) {
  store_user(user());
  state_.monitor->running = true;
  ASSERT_TRUE(stop_timer(app_->timer()).ok());
  EXPECT_FALSE(state_.monitor->running);
  EXPECT_EQ(timer_active_events(), std::vector<bool>{false});
  EXPECT_EQ(shell_.menu_sets(), 1);
}

// Sign-out while the timer runs: the account goes and so does the running state (no loop, no
// idle prompt follows); the timer stops first ("timer-active" false). The recorded (pending) work
// stays for the next upload; the open session is closed at the sign-out.
TEST_F(TimerControlTest, LogoutWhileRunningKeepsPendingWork) {
  store_user(user());
  ASSERT_TRUE(start_timer(app_->timer()).ok());
  exec(
      "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
      "deducted_seconds, status, keyboard_events, mouse_events) VALUES "
      "('done-1', 'p1', 1, 2, 0, 0, 0, 'done', 0, 0)");
  shell_.clear_emitted();
  clock_.advance(5'000);

  ASSERT_TRUE(logout(app_->timer()).ok());
  EXPECT_FALSE(state_.monitor->running);
  EXPECT_EQ(timer_active_events(), std::vector<bool>{false});  // the timer stopped with it
  EXPECT_EQ(shell_.emitted().size(), 1u);
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, kNoon + 5'000);
  auto d = db();
  auto u = store::get_stored_user(d, protector_);
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(u->has_value());
  auto menu = shell_.menu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[1].text, "Not Logged In");
  EXPECT_EQ(menu[2].id, "login");
}

TEST_F(TimerControlTest, StoreErrorsAreReturnedAndStopEverything) {
  store_user(user());
  exec("DROP TABLE sessions");
  auto started = start_timer(app_->timer());
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("sessions"), std::string::npos) << started.error();
  EXPECT_TRUE(shell_.emitted().empty());
  // A stop that cannot be written stops all the same and says so to the page.
  EXPECT_FALSE(stop_timer(app_->timer()).ok());
  EXPECT_FALSE(state_.monitor->running);
  EXPECT_EQ(timer_active_events(), std::vector<bool>{false});
  EXPECT_TRUE(app_->session.stop_unsaved);
  EXPECT_EQ(shell_.menu_sets(), 0);

  state_.set_db_path(dir_ / "missing" / "auth_v2.db");
  EXPECT_FALSE(start_timer(app_->timer()).ok());
  EXPECT_FALSE(logout(app_->timer()).ok());
  EXPECT_EQ(shell_.menu_sets(), 0);
}

// A start that the store refuses (a full disk, a damaged file) is not silent: the answer
// carries the store's text, one standard-error line says it, and the timer stays stopped.
TEST_F(TimerControlTest, RefusedStartIsReported) {
  struct Case {
    const char* what;
    std::function<void()> break_store;
    std::function<void()> mend_store;
  };
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_IGN);
  const Case cases[] = {
      {"disk full",
       [&] {
         struct rlimit full = old_limit;
         full.rlim_cur = 512;  // every write past a few bytes fails
         ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
       },
       [&] { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0); }},
      {"sessions table gone", [&] { exec("DROP TABLE sessions"); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_user(user());
    RecordedLines lines;
    c.break_store();
    const Status started = start_timer(app_->timer());
    c.mend_store();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(lines.err_text(), "DB: Could not start the timer: " + started.error() + "\n");
    EXPECT_FALSE(state_.monitor->running);
    EXPECT_TRUE(timer_active_events().empty());
  }
}

}  // namespace
}  // namespace pellwick::testing
