#include "tracker/timer_tick.h"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"

namespace pellwick::testing {
namespace {

using tracker::TickState;
using tracker::timer_tick;

class TimerTickTest : public TrackerTest {
 protected:
  void insert_session(const std::string& project, std::int64_t start,
                      std::optional<std::int64_t> end, bool active, std::int64_t deducted = 0) {
    auto d = db();
    auto r = d.execute(
        "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
        "deducted_seconds, status, keyboard_events, mouse_events) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, 'pending', 0, 0)",
        {"uuid-" + std::to_string(++n_), project, start, end, active, deducted});
    ASSERT_TRUE(r.ok()) << r.error();
  }
  std::string time_updates_last() {
    auto ev = shell_.emitted("time-update");
    return ev.empty() ? "" : std::string(ev.back().payload.as_string());
  }
  TickState tick_state_;
  int n_ = 0;
};

TEST(TimerText, FormatsHoursUncapped) {
  EXPECT_EQ(tracker::format_hms(0), "00:00:00");
  EXPECT_EQ(tracker::format_hms(3725), "01:02:05");
  EXPECT_EQ(tracker::format_hms(3599), "00:59:59");
  EXPECT_EQ(tracker::format_hms(360000), "100:00:00");
}

// The text in each state, and the tray image redrawn only when the text changes.
TEST_F(TimerTickTest, TextFollowsTheState) {
  auto r = timer_tick(app_->tick(), tick_state_);  // no user
  EXPECT_EQ(r.text, "--:--:--");
  EXPECT_FALSE(r.tray_updated);  // the tray was created with "--:--:--"
  EXPECT_EQ(time_updates_last(), "--:--:--");
  EXPECT_TRUE(sessions().empty());

  store_user(user(std::nullopt));
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_EQ(r.text, "00:00:00");
  EXPECT_TRUE(r.tray_updated);
  EXPECT_EQ(shell_.tray_image().width, 251u);

  store_user(user("p1"));  // stopped: today's total of the project
  insert_session("p1", kNoon - 3'725'000, kNoon - 0, false);
  insert_session("p1", kNoon - 13 * 3'600'000LL, kNoon - 12 * 3'600'000LL - 1,
                 false);  // before the day
  insert_session("p2", kNoon - 1000, kNoon, false);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_EQ(r.text, "01:02:05");
  EXPECT_FALSE(r.heartbeat_session);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_FALSE(r.tray_updated);
  EXPECT_EQ(shell_.image_sets(), 2);
  EXPECT_EQ(shell_.emitted("time-update").size(), 4u);  // sent every tick all the same

  // 100 hours and more grow the text and the icon.
  exec("UPDATE sessions SET deducted_seconds = 0, start_time = " +
       std::to_string(kNoon - 11 * 3'600'000LL) +
       ", end_time = " + std::to_string(kNoon + 89 * 3'600'000LL) + " WHERE id = 1");
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_EQ(r.text, "100:00:00");
  EXPECT_EQ(shell_.tray_image().width, 269u);
}

TEST_F(TimerTickTest, UnreadableStoreShowsDashes) {
  store_user(user());
  state_.set_db_path(dir_ / "missing" / "auth_v2.db");
  EXPECT_EQ(timer_tick(app_->tick(), tick_state_).text, "--:--:--");
  state_.set_db_path(db_path_);
  exec("UPDATE users SET name = x'00'");  // a blob: the user cannot be read
  EXPECT_EQ(timer_tick(app_->tick(), tick_state_).text, "--:--:--");
}

// Running: the heartbeat writes end time and both counters into the active session; at
// 599,999 ms nothing rolls, at 600,000 ms the session is closed and a new one opened, with the
// counters reset and the heartbeat on the new session.
TEST_F(TimerTickTest, RollsOverAtTenMinutes) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  MonitorFlags& flags = *state_.monitor;
  flags.input_count = 11;

  clock_.set(kNoon + 599'999);
  auto r = timer_tick(app_->tick(), tick_state_);
  EXPECT_FALSE(r.rolled_over);
  EXPECT_EQ(r.text, "00:09:59");
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(r.heartbeat_session, rows[0].id);
  EXPECT_EQ(rows[0].end_time, kNoon + 599'999);
  EXPECT_EQ(rows[0].mouse_events, 11);
  EXPECT_EQ(rows[0].keyboard_events, 0);
  EXPECT_TRUE(rows[0].is_active);

  flags.input_count = 14;
  flags.keyboard_count = 2;
  clock_.set(kNoon + 600'000);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_TRUE(r.rolled_over);
  EXPECT_EQ(r.text, "00:10:00");
  rows = sessions();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, kNoon + 600'000);
  EXPECT_EQ(rows[0].mouse_events, 11);  // keeps its last heartbeat's counters
  EXPECT_TRUE(rows[1].is_active);
  EXPECT_EQ(rows[1].start_time, kNoon + 600'000);
  EXPECT_EQ(r.heartbeat_session, rows[1].id);
  EXPECT_EQ(rows[1].end_time, kNoon + 600'000);
  EXPECT_EQ(rows[1].mouse_events, 0);
  EXPECT_EQ(flags.input_count, 0u);
  EXPECT_EQ(flags.keyboard_count, 0u);
  // A roll-over is invisible to the page and the tray menu.
  EXPECT_EQ(shell_.emitted("timer-active").size(), 1u);
  EXPECT_EQ(shell_.menu_sets(), 1);
  EXPECT_TRUE(flags.running);
}

// A roll-over that cannot be saved leaves the session running and heartbeaten; the next ticks
// try again, one line tells of the outage and one of its end, and once the write goes through
// the closed session ends exactly where the next one begins.
TEST_F(TimerTickTest, FailedRollOverIsRetriedUntilSaved) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  exec(
      "CREATE TRIGGER no_insert BEFORE INSERT ON sessions BEGIN SELECT RAISE(FAIL, 'disk full'); "
      "END");
  RecordedLines lines;
  clock_.set(kNoon + 600'000);
  auto r = timer_tick(app_->tick(), tick_state_);
  EXPECT_FALSE(r.rolled_over);
  ASSERT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(sessions()[0].is_active);
  EXPECT_EQ(r.heartbeat_session, sessions()[0].id);
  EXPECT_EQ(r.text, "00:10:00");
  clock_.advance(5'000);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_FALSE(r.rolled_over);
  EXPECT_EQ(r.text, "00:10:05");
  EXPECT_EQ(sessions()[0].end_time, kNoon + 605'000);
  EXPECT_EQ(lines.texts(), std::vector<std::string>{"DB: Roll-over not saved: disk full"});
  EXPECT_EQ(lines.err_text(), "DB: Roll-over not saved: disk full\n");

  exec("DROP TRIGGER no_insert");
  clock_.advance(1'000);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_TRUE(r.rolled_over);
  EXPECT_EQ(r.text, "00:10:06");
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, kNoon + 606'000);
  EXPECT_TRUE(rows[1].is_active);
  EXPECT_EQ(rows[1].start_time, kNoon + 606'000);
  EXPECT_EQ(r.heartbeat_session, rows[1].id);
  EXPECT_NE(lines.out_text().find("DB: Roll-over saved again\n"), std::string::npos);
  EXPECT_TRUE(state_.monitor->running);
  EXPECT_EQ(shell_.emitted("timer-active").size(), 1u);
  EXPECT_EQ(shell_.menu_sets(), 1);
}

// How many transactions a connection runs: each statement that starts outside an explicit
// transaction is one (a BEGIN opens one; each lone statement is one of its own). Each takes
// and lets go of the file's lock.
class TransactionCount {
 public:
  explicit TransactionCount(store::Database& db) : db_(db.handle()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &TransactionCount::on_statement, this);
  }
  ~TransactionCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  int take() { return std::exchange(count_, 0); }

 private:
  static int on_statement(unsigned, void* self, void* statement, void*) {
    auto* count = static_cast<TransactionCount*>(self);
    if (sqlite3_get_autocommit(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement))) != 0) {
      ++count->count_;
    }
    return 0;
  }
  sqlite3* db_;
  int count_ = 0;
};

// A tick's statements are one transaction (one lock of the file a second), running or at
// rest; while the timer runs, the heartbeat is in the file when the tick returns.
TEST_F(TimerTickTest, EachTickIsOneTransactionCommittedBeforeItReturns) {
  store_user(user());
  insert_session("p1", kNoon - 60'000, kNoon - 30'000, false);
  ASSERT_EQ(timer_tick(app_->tick(), tick_state_).text, "00:00:30");  // opens the kept connection
  Result<store::Database*> kept = tick_state_.db.get(state_);
  ASSERT_TRUE(kept.ok()) << kept.error();
  TransactionCount transactions(**kept);
  for (int second = 1; second <= 2; ++second) {
    clock_.set(kNoon + second * 1'000);
    auto r = timer_tick(app_->tick(), tick_state_);
    EXPECT_EQ(transactions.take(), 1) << "at rest " << second;
    EXPECT_EQ(r.text, "00:00:30");
    EXPECT_FALSE(r.heartbeat_session);
  }

  clock_.set(kNoon);
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  (void)transactions.take();
  for (std::int64_t second = 1; second <= 3; ++second) {
    state_.monitor->input_count = static_cast<std::uint64_t>(second);
    clock_.set(kNoon + second * 1'000);
    auto r = timer_tick(app_->tick(), tick_state_);
    EXPECT_EQ(transactions.take(), 1) << "running " << second;
    EXPECT_EQ(r.text, "00:00:3" + std::to_string(second));
    auto rows = sessions();  // read on a connection of its own
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(r.heartbeat_session, rows[1].id);
    EXPECT_EQ(rows[1].end_time, kNoon + second * 1'000);
    EXPECT_EQ(rows[1].mouse_events, second);
  }
}

// Another connection holds the write lock through a whole tick: the heartbeat of that tick is
// not saved (one line), the text is still today's time, and the next tick saves it again.
TEST_F(TimerTickTest, TickLockedOutOfWritingStillShowsTheTime) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  RecordedLines lines;
  const std::optional<std::int64_t> saved_end = sessions()[0].end_time;
  auto writer = db();
  ASSERT_TRUE(writer.execute("BEGIN IMMEDIATE").ok());
  clock_.set(kNoon + 7'000);
  auto r = timer_tick(app_->tick(), tick_state_);  // waits the busy timeout
  EXPECT_EQ(r.text, "00:00:07");
  ASSERT_TRUE(writer.execute("ROLLBACK").ok());
  EXPECT_EQ(sessions()[0].end_time, saved_end);
  EXPECT_EQ(lines.texts(), std::vector<std::string>{"DB: Heartbeat not saved: database is locked"});

  clock_.set(kNoon + 8'000);
  r = timer_tick(app_->tick(), tick_state_);
  EXPECT_EQ(r.text, "00:00:08");
  EXPECT_EQ(r.heartbeat_session, sessions()[0].id);
  EXPECT_EQ(sessions()[0].end_time, kNoon + 8'000);
  EXPECT_NE(lines.out_text().find("DB: Heartbeat saved again\n"), std::string::npos);
}

// The timer thread's kept connection does not hold on to a database file that was replaced:
// the write that fails on the old file makes the next tick open the new one.
TEST_F(TimerTickTest, ReplacedDatabaseFileIsOpenedAgain) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  clock_.advance(1'000);
  ASSERT_TRUE(timer_tick(app_->tick(), tick_state_).heartbeat_session);
  const std::filesystem::path copy = dir_ / "copy.db";
  std::filesystem::copy_file(db_path_, copy);
  std::filesystem::rename(copy, db_path_);
  RecordedLines lines;
  for (int i = 0; i < 3; ++i) {
    clock_.advance(1'000);
    (void)timer_tick(app_->tick(), tick_state_);
  }
  EXPECT_EQ(sessions()[0].end_time, clock_.now_ms());
}

// A start time in the future (clock set back) is never rolled over, but still heartbeated and
// counts nothing.
TEST_F(TimerTickTest, FutureStartIsHeartbeatedNotRolled) {
  store_user(user());
  insert_session("p1", kNoon + 3'600'000, std::nullopt, true);
  auto r = timer_tick(app_->tick(), tick_state_);
  EXPECT_FALSE(r.rolled_over);
  EXPECT_EQ(r.text, "00:00:00");
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(r.heartbeat_session, rows[0].id);
  EXPECT_EQ(rows[0].end_time, kNoon);
  clock_.set(kNoon + 3'600'000 + 600'000);
  EXPECT_TRUE(timer_tick(app_->tick(), tick_state_).rolled_over);
}

// A session imported from the server (status done, no end time) is rolled over and
// heartbeated like one started here; a start time far in the past does not overflow.
TEST_F(TimerTickTest, ExtremeStartTimesDoNotOverflow) {
  store_user(user());
  insert_session("p1", std::numeric_limits<std::int64_t>::min(), std::nullopt, true);
  auto r = timer_tick(app_->tick(), tick_state_);
  EXPECT_TRUE(r.rolled_over);
  ASSERT_EQ(sessions().size(), 2u);
  EXPECT_TRUE(sessions()[1].is_active);
}

// The tick and timer control exclude each other: a stop arriving while ticks run never leaves
// an active session behind and never has a heartbeat move a closed session's end time.
TEST_F(TimerTickTest, StopRacingTicksLeavesNoActiveSession) {
  store_user(user());
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
    clock_.advance(600'000);  // every tick now rolls over
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
      TickState st;
      while (!stop) (void)timer_tick(app_->tick(), st);
    });
    ASSERT_TRUE(tracker::stop_timer(app_->timer()).ok());
    stop = true;
    ticker.join();
    for (const SessionRecord& s : sessions()) {
      ASSERT_FALSE(s.is_active) << "round " << round;
      ASSERT_LE(*s.end_time, clock_.now_ms());
    }
    std::int64_t last_end = sessions().back().end_time.value();
    (void)timer_tick(app_->tick(), tick_state_);
    EXPECT_EQ(sessions().back().end_time, last_end);
  }
}

}  // namespace
}  // namespace pellwick::testing
