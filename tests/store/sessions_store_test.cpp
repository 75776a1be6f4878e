#include "store/sessions_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "store/idle_gap_store.h"
#include "store/store_clock.h"
#include "store/sync_store.h"
#include "store_test_support.h"
#include "support/recorded_lines.h"

namespace pellwick::store {
namespace {

using pellwick::testing::RecordedLines;
using testing::FakeClock;
using testing::ScopedTimeZone;
using testing::StoreTest;

std::string insert_session(const std::string& project, std::int64_t start, const char* end,
                           int active, std::int64_t deducted, std::int64_t idle = 0) {
  return "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, "
         "idle_seconds, deducted_seconds) VALUES ('s', '" +
         project + "', " + std::to_string(start) + ", " + end + ", " + std::to_string(active) +
         ", " + std::to_string(idle) + ", " + std::to_string(deducted) + ")";
}

TEST_F(StoreTest, StartAndStopWriteTheirLinesAndRows) {
  FakeClock clock(1'000'000);
  Database db = fresh_db();

  RecordedLines lines;
  ASSERT_TRUE(stop_project_session(db, "p1", clock).ok());
  EXPECT_EQ(lines.out_text(), "DB: Stopping session for project p1\nDB: Stopped 0 sessions\n");

  lines.clear();
  ASSERT_TRUE(start_project_session(db, "p1", clock).ok());
  const std::string started = lines.out_text();
  auto active = get_active_session(db, "p1");
  ASSERT_TRUE(active.ok() && active->has_value());
  const SessionRecord& s = **active;
  EXPECT_EQ(started, "DB: Starting session for project p1, uuid " + s.uuid + "\n");
  EXPECT_EQ(s.uuid.size(), 36u);
  EXPECT_EQ(s.project_id, "p1");
  EXPECT_EQ(s.start_time, 1'000'000);
  EXPECT_EQ(s.end_time, std::nullopt);
  EXPECT_TRUE(s.is_active);
  EXPECT_EQ(s.status, "pending");
  EXPECT_FALSE(get_active_session(db, "p2")->has_value());

  clock.set(1'005'000);
  ASSERT_TRUE(update_session_heartbeat(db, s.id, 3, 7, clock).ok());
  ASSERT_TRUE(update_session_heartbeat(db, s.id + 100, 1, 1, clock).ok());  // no such row
  active = get_active_session(db, "p1");
  EXPECT_EQ((*active)->end_time, 1'005'000);
  EXPECT_EQ((*active)->keyboard_events, 3);
  EXPECT_EQ((*active)->mouse_events, 7);

  // The ten-minute roll-over: stop, then start; a second active session (as the merge can
  // add one) is closed by the same stop.
  exec(db, insert_session("p1", 900'000, "NULL", 1, 0));
  clock.set(1'600'000);
  lines.clear();
  ASSERT_TRUE(stop_project_session(db, "p1", clock).ok());
  ASSERT_TRUE(start_project_session(db, "p1", clock).ok());
  const std::string rolled = lines.out_text();
  auto next = get_active_session(db, "p1");
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ(rolled,
            "DB: Stopping session for project p1\nDB: Stopped 2 sessions\n"
            "DB: Starting session for project p1, uuid " +
                (*next)->uuid + "\n");
  EXPECT_NE((*next)->uuid, s.uuid);
  EXPECT_EQ(scalar(db,
                   "SELECT group_concat(is_active || ':' || ifnull(end_time, '-'), ' ') "
                   "FROM (SELECT * FROM sessions ORDER BY id)"),
            "0:1600000 0:1600000 1:-");
}

TEST_F(StoreTest, StopFailureWritesOnlyTheFirstLine) {
  FakeClock clock;
  Database db = fresh_db();
  exec(db, "DROP TABLE sessions");
  RecordedLines lines;
  EXPECT_FALSE(stop_project_session(db, "p1", clock).ok());
  EXPECT_EQ(lines.out_text(), "DB: Stopping session for project p1\n");
}

struct TotalCase {
  const char* what;
  std::int64_t start;  // relative to the local day start
  const char* end;     // relative to the day start, or "NULL"
  int active;
  std::int64_t deducted;
  std::int64_t idle;
  std::int64_t seconds;
};

TEST_F(StoreTest, TodayTotalRules) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;  // 12:00 UTC
  const std::int64_t day = local_day_start_ms(now);
  const std::int64_t noon = now - day;
  FakeClock clock(now);
  const TotalCase cases[] = {
      {"closed 1,999 ms", 1000, "2999", 0, 0, 0, 1},
      {"closed 999 ms", 1000, "1999", 0, 0, 0, 0},
      {"starts exactly at the day start", 0, "60000", 0, 0, 0, 60},
      {"began a minute before midnight, still active", -60'000, "NULL", 1, 0, 0, 0},
      {"began before midnight, closed after it", -60'000, "60000", 0, 0, 0, 0},
      {"active counts to now, not its heartbeat", noon - 10'500, "0", 1, 0, 0, 10},
      {"active starting in the future", noon + 5'000, "NULL", 1, 0, 0, 0},
      {"closed without end", 1000, "NULL", 0, 0, 0, 0},
      {"closed ending before it starts", 5000, "1000", 0, 0, 0, 0},
      {"deducted larger than the length", 0, "60000", 0, 120, 0, 0},
      {"deducted part of it", 0, "600000", 0, 100, 0, 500},
      {"idle seconds do not lower it", 0, "60000", 0, 0, 30, 60},
      {"a negative deduction adds to it", 0, "60000", 0, -5, 0, 65},
      {"a deduction at the bottom of the range saturates", 0, "60000", 0, INT64_MIN, 0, INT64_MAX},
  };
  Database db = fresh_db();
  for (const TotalCase& c : cases) {
    SCOPED_TRACE(c.what);
    exec(db, "DELETE FROM sessions");
    const std::string end =
        std::string(c.end) == "NULL" ? "NULL" : std::to_string(day + std::stoll(c.end));
    exec(db, insert_session("p1", day + c.start, end.c_str(), c.active, c.deducted, c.idle));
    exec(db, insert_session("p2", day, std::to_string(day + 3'600'000).c_str(), 0, 0));
    auto total = get_today_total(db, "p1", clock);
    ASSERT_TRUE(total.ok()) << total.error();
    EXPECT_EQ(*total, c.seconds);
  }

  exec(db, "DELETE FROM sessions;" +
               insert_session("p1", day, std::to_string(day + 60'000).c_str(), 0, 0) + ";" +
               insert_session("p1", day + 120'000, std::to_string(day + 150'000).c_str(), 0, 10));
  EXPECT_EQ(*get_today_total(db, "p1", clock), 80);
  // Fractions of a second add up before the one rounding: three sessions of 1.5 s are 4 s.
  exec(db, "DELETE FROM sessions;" +
               insert_session("p1", day, std::to_string(day + 1'500).c_str(), 0, 0) + ";" +
               insert_session("p1", day + 2'000, std::to_string(day + 3'500).c_str(), 0, 0) + ";" +
               insert_session("p1", day + 4'000, std::to_string(day + 5'500).c_str(), 0, 0));
  EXPECT_EQ(*get_today_total(db, "p1", clock), 4);
  exec(db, "DELETE FROM sessions;" +
               insert_session("p1", day + 120'000, std::to_string(day + 150'000).c_str(), 0, 10));
  exec(db,
       "UPDATE sessions SET is_active = NULL WHERE start_time = " + std::to_string(day + 120'000));
  EXPECT_FALSE(get_today_total(db, "p1", clock).ok());
}

// An idle pause is booked on the slices it fell in, each getting the part inside it.
TEST_F(StoreTest, IdlePauseIsBookedWhereItHappened) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;
  const std::int64_t day = local_day_start_ms(now);
  const std::int64_t m = 60'000;
  struct Case {
    const char* name;
    std::int64_t pause_end;  // ms after the day's start
    std::int64_t seconds;
    bool keep;
    const char* figures;  // idle/deducted of sessions 1..4, by id
    std::int64_t total;   // today's total of p1 afterwards (sessions 1-3: 30 min in all)
  };
  // Sessions of p1: [0, 10m] [10m, 20m] [20m, 30m] (three roll-over slices, contiguous), and
  // one of p2 over the same time that no pause of p1 touches.
  const Case cases[] = {
      {"inside one slice", 9 * m, 120, false, "120/120 0/0 0/0 0/0", 1800 - 120},
      {"across three slices", 30 * m, 1500, false, "300/300 600/600 600/600 0/0", 300},
      {"kept time lowers nothing", 30 * m, 1500, true, "300/0 600/0 600/0 0/0", 1800},
      {"a pause off the second boundary loses no second", 25 * m + 3, 900, false,
       "0/0 600/600 300/300 0/0", 900},
      {"a pause past the last slice books only what it covers", 40 * m, 900, false,
       "0/0 0/0 300/300 0/0", 1500},
      {"nothing to book on", 50 * m, 300, false, "0/0 0/0 0/0 0/0", 1800},
      {"zero seconds", 30 * m, 0, false, "0/0 0/0 0/0 0/0", 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock(now);
    Database db = fresh_db();
    exec(db, "DELETE FROM sessions;" +
                 insert_session("p1", day, std::to_string(day + 10 * m).c_str(), 0, 0) + ";" +
                 insert_session("p1", day + 10 * m, std::to_string(day + 20 * m).c_str(), 0, 0) +
                 ";" +
                 insert_session("p1", day + 20 * m, std::to_string(day + 30 * m).c_str(), 0, 0) +
                 ";" + insert_session("p2", day, std::to_string(day + 30 * m).c_str(), 0, 0) +
                 "; UPDATE sessions SET status = 'done'");
    ASSERT_TRUE(apply_idle_gap(db, "p1", day + c.pause_end, c.seconds, c.keep, clock).ok());
    EXPECT_EQ(scalar(db,
                     "SELECT group_concat(idle_seconds || '/' || deducted_seconds, ' ') FROM "
                     "(SELECT * FROM sessions ORDER BY id)"),
              c.figures);
    EXPECT_EQ(*get_today_total(db, "p1", clock), c.total);
    // What changed goes out again; nothing else does.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM sessions WHERE status = 'pending'"),
              scalar(db, "SELECT count(*) FROM sessions WHERE idle_seconds > 0"));
  }
}

TEST_F(StoreTest, IdlePauseNeverTakesMoreThanASessionHolds) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;
  const std::int64_t day = local_day_start_ms(now);
  FakeClock clock(now);
  Database db = fresh_db();
  // 100 s long, 80 s already deducted: only 20 s more may go.
  exec(db, insert_session("p1", day, std::to_string(day + 100'000).c_str(), 0, 80, 80));
  ASSERT_TRUE(apply_idle_gap(db, "p1", day + 100'000, 100, false, clock).ok());
  EXPECT_EQ(scalar(db, "SELECT idle_seconds || '/' || deducted_seconds FROM sessions"), "100/100");
  EXPECT_EQ(*get_today_total(db, "p1", clock), 0);

  for (std::int64_t bad : {std::int64_t{-1}, (day + 100'000) / 1000 + 1}) {
    EXPECT_FALSE(apply_idle_gap(db, "p1", day + 100'000, bad, false, clock).ok()) << bad;
  }
  // An unreadable row fails the whole booking and changes nothing.
  exec(db, insert_session("p1", day + 10'000, std::to_string(day + 50'000).c_str(), 0, 0) +
               "; UPDATE sessions SET mouse_events = 1, idle_seconds = 'x' WHERE id = 2");
  EXPECT_FALSE(apply_idle_gap(db, "p1", day + 60'000, 30, true, clock).ok());
  EXPECT_EQ(scalar(db, "SELECT idle_seconds FROM sessions WHERE id = 1"), "100");
}

// A pause is booked only on what this machine recorded for the signed-in account: a session
// the merge took over carries another machine's figures, which booking would send back over
// that machine's own. A row of any start time, INT64_MIN included, is measured without
// overflow.
TEST_F(StoreTest, IdlePauseIsBookedOnlyOnThisMachinesOwnSessions) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;
  const std::int64_t day = local_day_start_ms(now);
  const std::int64_t m = 60'000;
  FakeClock clock(now);
  const std::string own = "5d1c6a0e-0000-4000-8000-000000000001";
  const std::string imported = "5d1c6a0e-0000-4000-8000-000000000002";
  const std::string extreme = "5d1c6a0e-0000-4000-8000-000000000003";
  {
    Database db = fresh_db();
    exec(db,
         "INSERT INTO users (uuid, name, email, token) VALUES ('ann', 'Ann', 'a@x.org', 't');"
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, status) VALUES ('" +
             own + "', 'p1', " + std::to_string(day + 20 * m) + ", " +
             std::to_string(day + 30 * m) + ", 'done'), ('" + extreme + "', 'p1', " +
             std::to_string(day) + ", " + std::to_string(day + 5 * m) + ", 'done')");
  }
  // The other machine's slice, as the fetch takes it over; and a server copy that moved this
  // machine's own row's start to the smallest time there is.
  ASSERT_EQ(import_server_sessions(
                path,
                {SyncSession{imported, "p1", "ann", "o", day + 10 * m, day + 20 * m, false, 0, 0},
                 SyncSession{extreme, "p1", "ann", "o", std::numeric_limits<std::int64_t>::min(),
                             day + 10 * m, false, 0, 0}},
                "ann", clock),
            MergeOutcome::kMerged);
  Database db = fresh_db();
  ASSERT_TRUE(apply_idle_gap(db, "p1", day + 30 * m, 1500, false, clock).ok());
  EXPECT_EQ(scalar(db,
                   "SELECT group_concat(idle_seconds || '/' || deducted_seconds || ':' || status, "
                   "' ') FROM (SELECT * FROM sessions ORDER BY id)"),
            "600/600:pending 300/300:pending 0/0:done");
}

TEST_F(StoreTest, StaleSessionsCloseAtStartUp) {
  {
    Database db = fresh_db();
    exec(db, insert_session("p1", 1000, "2000", 1, 0) + ";" +
                 insert_session("p2", 1000, "NULL", 1, 0) + ";" +
                 insert_session("p1", 3000, "NULL", 1, 0) + ";" +
                 insert_session("p1", 1000, "5000", 0, 0));
  }
  RecordedLines lines;
  close_stale_sessions(path);
  EXPECT_EQ(lines.out_text(), "DB: Stopping all active sessions\nDB: Stopped 3 sessions totally\n");
  // Each ends at its last heartbeat, or where it began when it had none; the time since then
  // was never recorded.
  auto db = open_database(path);
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(is_active || ':' || end_time, ' ') FROM "
                   "(SELECT * FROM sessions ORDER BY id)"),
            "0:2000 0:1000 0:3000 0:5000");

  lines.clear();
  close_stale_sessions(dir / "missing" / "x.db");
  EXPECT_EQ(lines.out_text(), "");
}

}  // namespace
}  // namespace pellwick::store
