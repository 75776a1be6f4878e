#include "store/sync_store.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "store_test_support.h"
#include "support/recorded_lines.h"

namespace pellwick::store {
namespace {

using pellwick::testing::RecordedLines;
using testing::FakeClock;
using testing::ScopedTimeZone;
using testing::StoreTest;

constexpr std::int64_t kMin = 60'000;

SyncSession server_session(std::string uuid, std::int64_t start, std::optional<std::int64_t> end,
                           bool active = false) {
  return SyncSession{std::move(uuid), "p1", "user", "org", start, end, active, 5, 2};
}

struct MergeCase {
  const char* what;
  const char* local_end;  // SQL literal
  SyncSession server;
  bool updated;
};

TEST_F(StoreTest, MergeOverwritesOnlyWhenTheServerCopyIsLonger) {
  const std::int64_t now = 100 * kMin;
  FakeClock clock(now);
  const std::int64_t start = 50 * kMin;
  const MergeCase cases[] = {
      {"server 15 min against local 10 min", "3600000",
       server_session("s", start, start + 15 * kMin), true},
      {"same length", "3600000", server_session("s", start, start + 10 * kMin), false},
      {"server copy without end", "3600000", server_session("s", start, std::nullopt, true), false},
      {"local open session measured up to now (50 min)", "NULL",
       server_session("s", start, start + 45 * kMin), false},
      {"local open session shorter than the server copy", "NULL",
       server_session("s", start, start + 55 * kMin), true},
      {"server length saturates instead of wrapping", "3600000",
       server_session("s", std::numeric_limits<std::int64_t>::min(), 1), true},
  };
  // A delivered local row takes the server's copy whole; one still pending takes only the
  // longer times and stays pending with its own flag, idle columns and counters.
  for (const char* local_status : {"done", "pending"}) {
    const bool pending = std::string(local_status) == "pending";
    for (const MergeCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", local " + local_status);
      std::filesystem::remove(path);
      {
        Database db = fresh_db();
        exec(db, std::string("INSERT INTO sessions (uuid, project_id, start_time, end_time, "
                             "is_active, idle_seconds, deducted_seconds, status, "
                             "keyboard_events, mouse_events) VALUES ('s', 'p1', 3000000, ") +
                     c.local_end + ", 0, 7, 3, '" + local_status + "', 4, 9)");
      }
      RecordedLines lines;
      import_server_sessions(path, {c.server}, clock);
      EXPECT_EQ(lines.out_text(), c.updated ? "DB: Updating imported session s\n" : "");
      auto db = open_database(path);
      const std::string row = scalar(
          *db,
          "SELECT start_time || ':' || ifnull(end_time, '-') || ':' || is_active || ':' || "
          "idle_seconds || ':' || deducted_seconds || ':' || status || ':' || keyboard_events "
          "|| ':' || mouse_events FROM sessions");
      const std::string local_times =
          std::string("3000000:") + (std::string(c.local_end) == "NULL" ? "-" : c.local_end);
      const std::string server_times =
          std::to_string(c.server.start_time) + ":" +
          (c.server.end_time ? std::to_string(*c.server.end_time) : "-");
      if (!c.updated) {
        EXPECT_EQ(row, local_times + ":0:7:3:" + local_status + ":4:9");
      } else if (pending) {
        EXPECT_EQ(row, server_times + ":0:7:3:pending:4:9");
      } else {
        EXPECT_EQ(row, server_times + ":0:5:2:done:4:9");
      }
    }
  }
}

// The first row with the uuid decides; each row then follows its own status.
TEST_F(StoreTest, MergeKeepsEveryPendingRowOfTheUuidPending) {
  FakeClock clock(100 * kMin);
  {
    Database db = fresh_db();
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status, "
         "keyboard_events) VALUES ('s', 'p1', 0, 60000, 0, 'done', 1),"
         "('s', 'p1', 0, 120000, 1, 'pending', 2), ('t', 'p1', 0, 60000, 0, 'pending', 3)");
  }
  RecordedLines lines;
  import_server_sessions(path, {server_session("s", 10, 600'010, true)}, clock);
  EXPECT_EQ(lines.out_text(), "DB: Updating imported session s\n");
  auto db = open_database(path);
  auto rows = db->prepare(
      "SELECT uuid || ':' || start_time || ':' || end_time || ':' || is_active || ':' || status "
      "|| ':' || keyboard_events FROM sessions ORDER BY id");
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  while (*rows->step()) got.push_back(*rows->column_text(0));
  EXPECT_EQ(got, (std::vector<std::string>{"s:10:600010:1:done:1", "s:10:600010:1:pending:2",
                                           "t:0:60000:0:pending:3"}));
}

TEST_F(StoreTest, ActiveServerSessionIsImportedAsDone) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;
  FakeClock clock(now);
  { Database db = fresh_db(); }
  RecordedLines lines;
  import_server_sessions(path, {server_session("remote", now - 10 * kMin, std::nullopt, true)},
                         clock);
  EXPECT_EQ(lines.out_text(), "DB: Importing session remote\n");
  auto db = open_database(path);
  EXPECT_EQ(scalar(*db,
                   "SELECT ifnull(end_time, '-') || ':' || is_active || ':' || status || "
                   "':' || keyboard_events || ':' || mouse_events FROM sessions"),
            "-:1:done:0:0");
  // Deducted 2 s of ten minutes counted up to now.
  EXPECT_EQ(*get_today_total(*db, "p1", clock), 598);
  auto active = get_active_session(*db, "p1");
  ASSERT_TRUE(active->has_value());
  EXPECT_EQ((*active)->uuid, "remote");
}

TEST_F(StoreTest, MarkingSettlesDeliveredWork) {
  {
    Database db = fresh_db();
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) VALUES "
         "('closed', 'p1', 1, 2, 0, 'pending'), ('open', 'p1', 3, 4, 1, 'pending'),"
         "('other', 'p1', 1, 2, 0, 'pending'), ('changed', 'p1', 1, 2, 0, 'pending');"
         "UPDATE sessions SET deducted_seconds = 1 WHERE uuid = 'changed';"
         "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, "
         "window_title) VALUES ('closed', 'p1', 1, 'a', 'w'), ('open', 'p1', 3, 'a', 'w'),"
         "('other', 'p1', 1, 'a', 'w'), ('changed', 'p1', 1, 'a', 'w');"
         "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
         "VALUES ('closed', 'p1', 1, 'A'), ('open', 'p1', 3, 'B'), ('open', 'p1', 4, 'C')");
  }
  RecordedLines lines;
  // 'changed' got a deduction while the upload ran: it was sent with 0 and goes out again.
  mark_uploaded(path,
                {{"closed", false, 2, 0, 0},
                 {"open", true, 4, 0, 0},
                 {"missing", false, 2, 0, 0},
                 {"changed", false, 2, 0, 0}},
                {1, 99, 3});
  EXPECT_EQ(lines.out_text(), "");
  auto db = open_database(path);
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(uuid || ':' || status, ' ') FROM "
                   "(SELECT * FROM sessions ORDER BY id)"),
            "closed:done open:pending other:pending changed:pending");
  EXPECT_EQ(scalar(*db,
                   "SELECT group_concat(session_uuid, ' ') FROM "
                   "(SELECT * FROM activity_logs ORDER BY id)"),
            "open other changed");
  EXPECT_EQ(scalar(*db, "SELECT group_concat(image_data, ' ') FROM pending_screenshots"), "B");
}

TEST_F(StoreTest, MergeAndMarkingDropEveryFailure) {
  FakeClock clock;
  import_server_sessions(dir / "missing" / "x.db", {server_session("s", 0, 1)}, clock);
  mark_uploaded(dir / "missing" / "x.db", {{"s", false, std::nullopt, 0, 0}}, {1});
  {
    Database db = fresh_db();
    exec(db,
         "DROP TABLE activity_logs;"
         "INSERT INTO sessions (uuid, project_id, start_time, status) VALUES ('s', 'p', 1, "
         "'pending')");
  }
  // The missing samples table fails its DELETE; the status update still commits.
  mark_uploaded(path, {{"s", false, std::nullopt, 0, 0}}, {});
  auto db = open_database(path);
  EXPECT_EQ(scalar(*db, "SELECT status FROM sessions"), "done");
}

}  // namespace
}  // namespace pellwick::store
