/*
 * Tests the sync store: import_server_sessions, which merges sessions fetched from the server into
 * the database file, and mark_uploaded, which settles what an upload run sent. Each test writes
 * its starting rows through fresh_db and raw SQL inside a block, so that connection is closed
 * before the function under test opens the file by path; results are then read back through a new
 * connection as concatenated text. RecordedLines captures the "DB:" lines written to out and err,
 * compared as exact text, and FakeClock fixes "now", which decides how long an open session counts
 * as.
 */
#include "store/sync_store.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "store/pending_store.h"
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

// One minute in ms; session times below are written as multiples of it.
constexpr std::int64_t kMin = 60'000;
// The account every merge is told it fetched for; sign_in inserts this uuid unless given another.
constexpr const char* kAnn = "ann-uuid";
// Well-formed lowercase UUIDs, so the merge does not skip these sessions as malformed.
const std::string kS = "5d1c6a0e-0000-4000-8000-000000000001";
const std::string kT = "5d1c6a0e-0000-4000-8000-000000000002";
const std::string kRemote = "5d1c6a0e-0000-4000-8000-000000000003";

// The account the merged sessions were fetched for, signed in.
void sign_in(Database& db, const std::string& uuid = kAnn) {
  // The users row is what the merge compares against the account it fetched for; ?1 binds the
  // uuid.
  auto r = db.execute(
      "INSERT INTO users (uuid, name, email, token, refresh_token, current_project_id) "
      "VALUES (?1, 'Ann', 'ann@example.org', 't', '', '')",
      {uuid});
  ASSERT_TRUE(r.ok()) << r.error();
}

// Idle 5 and deducted 2 differ from the local rows' 7 and 3, so a test can tell which side's
// figures a merged row holds.
SyncSession server_session(std::string uuid, std::int64_t start, std::optional<std::int64_t> end,
                           bool active = false) {
  return SyncSession{std::move(uuid), "p1", "user", "org", start, end, active, 5, 2};
}

// local_end is spliced into SQL as written, so "NULL" gives an open local session.
struct MergeCase {
  const char* what;
  const char* local_end;  // SQL literal
  SyncSession server;
  bool updated;
};

// Local rows start at 3,000,000 ms (50 min). Worked: local end 3,600,000 is 10 min, server 50 to
// 65 min is 15 min, so the server wins; an open local row counts up to now (100 min), 50 min,
// beating 45 but losing to 55; a start of INT64_MIN with end 1 saturates to the largest length and
// wins.
TEST_F(StoreTest, MergeOverwritesOnlyWhenTheServerCopyIsLonger) {
  const std::int64_t now = 100 * kMin;
  FakeClock clock(now);
  const std::int64_t start = 50 * kMin;
  const MergeCase cases[] = {
      {"server 15 min against local 10 min", "3600000",
       server_session(kS, start, start + 15 * kMin), true},
      {"same length", "3600000", server_session(kS, start, start + 10 * kMin), false},
      {"server copy without end", "3600000", server_session(kS, start, std::nullopt, true), false},
      {"local open session measured up to now (50 min)", "NULL",
       server_session(kS, start, start + 45 * kMin), false},
      {"local open session shorter than the server copy", "NULL",
       server_session(kS, start, start + 55 * kMin), true},
      {"server length saturates instead of wrapping", "3600000",
       server_session(kS, std::numeric_limits<std::int64_t>::min(), 1), true},
  };
  // A delivered local row takes the server's copy whole; one still pending takes only the
  // longer times and stays pending with its own flag, idle columns and counters.
  for (const char* local_status : {"done", "pending"}) {
    const bool pending = std::string(local_status) == "pending";
    for (const MergeCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", local " + local_status);
      // Deleting the file makes each case start from an empty database; fresh_db recreates the
      // schema.
      std::filesystem::remove(path);
      {
        Database db = fresh_db();
        sign_in(db);
        // Idle 7, deducted 3 and counters 4/9 mark the local row's own values for the comparisons
        // below.
        exec(db, std::string("INSERT INTO sessions (uuid, project_id, start_time, end_time, "
                             "is_active, idle_seconds, deducted_seconds, status, "
                             "keyboard_events, mouse_events) VALUES ('" +
                             kS + "', 'p1', 3000000, ") +
                     c.local_end + ", 0, 7, 3, '" + local_status + "', 4, 9)");
      }
      RecordedLines lines;
      EXPECT_EQ(import_server_sessions(path, {c.server}, kAnn, clock), MergeOutcome::kMerged);
      EXPECT_EQ(lines.out_text(), c.updated ? "DB: Updating imported session " + kS + "\n" : "");
      auto db = open_database(path);
      const std::string row = scalar(
          *db,
          "SELECT start_time || ':' || ifnull(end_time, '-') || ':' || is_active || ':' || "
          "idle_seconds || ':' || deducted_seconds || ':' || status || ':' || keyboard_events "
          "|| ':' || mouse_events FROM sessions");
      // Expected times when the merge leaves the row alone: the local start and end, "-" for an
      // open row.
      const std::string local_times =
          std::string("3000000:") + (std::string(c.local_end) == "NULL" ? "-" : c.local_end);
      const std::string server_times =
          std::to_string(c.server.start_time) + ":" +
          (c.server.end_time ? std::to_string(*c.server.end_time) : "-");
      // In every branch is_active stays 0 and keyboard/mouse stay 4/9: the server copy never
      // replaces the counters.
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
  // The first kS row is done and 1 min long, so the 10 min server copy wins; both kS rows then
  // take the server's start, end and active flag, and each keeps its own status and counters. kT
  // is not in the server list and is untouched.
  FakeClock clock(100 * kMin);
  {
    Database db = fresh_db();
    sign_in(db);
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status, "
         "keyboard_events) VALUES ('" +
             kS + "', 'p1', 0, 60000, 0, 'done', 1),('" + kS +
             "', 'p1', 0, 120000, 1, 'pending', 2), ('" + kT +
             "', 'p1', 0, 60000, 0, 'pending', 3)");
  }
  RecordedLines lines;
  // One "Updating" line covers both rows of the uuid.
  import_server_sessions(path, {server_session(kS, 10, 600'010, true)}, kAnn, clock);
  EXPECT_EQ(lines.out_text(), "DB: Updating imported session " + kS + "\n");
  auto db = open_database(path);
  auto rows = db->prepare(
      "SELECT uuid || ':' || start_time || ':' || end_time || ':' || is_active || ':' || status "
      "|| ':' || keyboard_events FROM sessions ORDER BY id");
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> got;
  while (*rows->step()) got.push_back(*rows->column_text(0));
  EXPECT_EQ(got,
            (std::vector<std::string>{kS + ":10:600010:1:done:1", kS + ":10:600010:1:pending:2",
                                      kT + ":0:60000:0:pending:3"}));
}

// A server session whose uuid has no local row is inserted rather than merged.
TEST_F(StoreTest, ActiveServerSessionIsImportedAsDone) {
  ScopedTimeZone tz("UTC0");
  const std::int64_t now = 1793534400000;
  FakeClock clock(now);
  {
    Database db = fresh_db();
    sign_in(db);
  }
  RecordedLines lines;
  // Still open on the server, started ten minutes before now.
  import_server_sessions(path, {server_session(kRemote, now - 10 * kMin, std::nullopt, true)}, kAnn,
                         clock);
  EXPECT_EQ(lines.out_text(), "DB: Importing session " + kRemote + "\n");
  auto db = open_database(path);
  // It stays open and active but is stored as done, so the upload does not send it back; counters
  // start at 0.
  EXPECT_EQ(scalar(*db,
                   "SELECT ifnull(end_time, '-') || ':' || is_active || ':' || status || "
                   "':' || keyboard_events || ':' || mouse_events FROM sessions"),
            "-:1:done:0:0");
  // Deducted 2 s of ten minutes counted up to now.
  EXPECT_EQ(*get_today_total(*db, "p1", clock), 598);
  // The imported open session is what get_active_session reports for the project.
  auto active = get_active_session(*db, "p1");
  ASSERT_TRUE(active->has_value());
  EXPECT_EQ((*active)->uuid, kRemote);
}

// The rows name sessions 'closed', 'open', 'other' and 'changed' with one activity sample each,
// and screenshots with ids 1 to 3.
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
  // Worked: 'closed' was sent ended with matching figures, so it is done and its sample goes;
  // 'open' was sent active and keeps its pending status and sample; 'missing' has no row and is
  // ignored; 'other' was not sent. Screenshot ids 1 and 3 are deleted, 99 matches nothing, and 'B'
  // (id 2) stays.
  RecordedLines lines;
  // 'changed' got a deduction while the upload ran: it was sent with 0 and goes out again.
  ASSERT_TRUE(mark_uploaded(path,
                            {{"closed", false, 2, 0, 0, 1},
                             {"open", true, 4, 0, 0, 2},
                             {"missing", false, 2, 0, 0, std::nullopt},
                             {"changed", false, 2, 0, 0, 4}},
                            {1, 99, 3})
                  .ok());
  // Marking writes no lines, the unmatched uuid and screenshot id included.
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

// What the server sends is not trusted to be a session: one that cannot be real is skipped with
// one line, and the rest of the list is still merged.
TEST_F(StoreTest, MergeSkipsServerSessionsThatCannotBeReal) {
  // Only the signed-in account is needed here; sessions are cleared per case.
  FakeClock clock(100 * kMin);
  {
    Database db = fresh_db();
    sign_in(db);
  }
  // Builds a valid 10 to 20 min session and applies one change to it.
  const auto with = [](auto change) {
    SyncSession s = server_session(kS, 10 * kMin, 20 * kMin);
    change(s);
    return s;
  };
  struct Case {
    SyncSession session;
    std::string line;  // empty: imported
  };
  const std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
  // A uuid with control characters is printed with them escaped as \xNN, so a server value cannot
  // start a new log line or send terminal codes. The kept cases show which extremes count as real:
  // the smallest start, an open active session, zero length, and uppercase hex.
  const std::vector<Case> cases = {
      {with([](SyncSession& s) { s.uuid = "x\nMonitor: Upload success for 1\x1b[2J"; }),
       "DB: Skipping server session x\\x0aMonitor: Upload success for 1\\x1b[2J: not a UUID"},
      {with([](SyncSession& s) {
         // The length argument keeps the embedded NUL as the uuid's 36th character.
         s.uuid = std::string("5d1c6a0e-0000-4000-8000-00000000000\0", 36);
       }),
       "DB: Skipping server session 5d1c6a0e-0000-4000-8000-00000000000\\x00: not a UUID"},
      {with([](SyncSession& s) { s.uuid = ""; }), "DB: Skipping server session : not a UUID"},
      {with([](SyncSession& s) { s.project_id = ""; }),
       "DB: Skipping server session " + kS + ": no project"},
      {with([](SyncSession& s) { s.end_time = s.start_time - 1; }),
       "DB: Skipping server session " + kS + ": it ends before it starts"},
      {with([](SyncSession& s) { s.idle_seconds = -1; }),
       "DB: Skipping server session " + kS + ": negative idle or deducted seconds"},
      {with([](SyncSession& s) { s.deducted_seconds = min64; }),
       "DB: Skipping server session " + kS + ": negative idle or deducted seconds"},
      // Extreme but possible: kept.
      {with([&](SyncSession& s) {
         s.start_time = min64;
         s.end_time = 1;
       }),
       ""},
      {with([](SyncSession& s) {
         s.end_time = std::nullopt;
         s.is_active = true;
       }),
       ""},
      {with([](SyncSession& s) { s.end_time = s.start_time; }), ""},
      {with([](SyncSession& s) { s.uuid = "5D1C6A0E-0000-4000-8000-00000000000A"; }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.empty() ? "kept" : c.line);
    {
      auto db = open_database(path);
      exec(*db, "DELETE FROM sessions");
    }
    // A plausible session after the bad one is still merged.
    const SyncSession after = server_session(kT, 0, kMin);
    RecordedLines lines;
    // Skipping one entry still reports the merge as done.
    EXPECT_EQ(import_server_sessions(path, {c.session, after}, kAnn, clock), MergeOutcome::kMerged);
    auto db = open_database(path);
    if (c.line.empty()) {
      EXPECT_EQ(lines.err_text(), "");
      EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sessions"), "2");
    } else {
      // The skip reason goes to err as exactly one line.
      EXPECT_EQ(lines.err_text(), c.line + "\n");
      // Only the valid session after the skipped one was stored.
      EXPECT_EQ(scalar(*db, "SELECT group_concat(uuid) FROM sessions"), kT);
    }
  }
}

// The fetch reads the account, then merges up to a minute later: what it fetched is booked to
// the account it was fetched for, and only while that account is still the signed-in one.
TEST_F(StoreTest, MergeBooksTodayOnlyToTheAccountItWasFetchedFor) {
  // The merge may run a while after the fetch read the account, so the users row can differ by
  // then.
  FakeClock clock(100 * kMin);
  struct Case {
    const char* name;
    std::optional<std::string> signed_in;
    bool merged;
  };
  const Case cases[] = {
      {"still signed in", kAnn, true},
      {"another account signed in meanwhile", "bob-uuid", false},
      {"signed out meanwhile", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty file so the signed-in state is only what the case sets.
    std::filesystem::remove(path);
    {
      Database db = fresh_db();
      if (c.signed_in) sign_in(db, *c.signed_in);
      // A delivered session of Ann's that the server now reports longer.
      exec(db, "INSERT INTO sessions (uuid, project_id, start_time, end_time, status) VALUES ('" +
                   kT + "', 'p1', 0, 60000, 'done')");
    }
    RecordedLines lines;
    // kT exists locally and is longer on the server; kS is new and so needs an owner row.
    const MergeOutcome outcome = import_server_sessions(
        path, {server_session(kT, 0, 2 * kMin), server_session(kS, 0, kMin)}, kAnn, clock);
    auto db = open_database(path);
    // Merged: the done kT row takes the 2 min end, and only kS, which came from the server, is
    // listed in imported_sessions with Ann as its owner.
    if (c.merged) {
      EXPECT_EQ(outcome, MergeOutcome::kMerged);
      EXPECT_EQ(scalar(*db, "SELECT end_time FROM sessions WHERE uuid = '" + kT + "'"), "120000");
      EXPECT_EQ(
          scalar(*db, "SELECT user_uuid FROM session_owners WHERE session_uuid = '" + kS + "'"),
          kAnn);
      EXPECT_EQ(scalar(*db, "SELECT group_concat(session_uuid) FROM imported_sessions"), kS);
    } else {
      // Not merged: nothing is written, neither kT's end nor an owner row for kS, and one line
      // names the account.
      EXPECT_EQ(outcome, MergeOutcome::kAccountChanged);
      EXPECT_EQ(lines.out_text(), std::string("DB: Not merging today's sessions: ") + kAnn +
                                      " is no longer the signed-in account\n");
      EXPECT_EQ(scalar(*db, "SELECT group_concat(uuid || ':' || end_time) FROM sessions"),
                kT + ":60000");
      EXPECT_EQ(
          scalar(*db, "SELECT count(*) FROM session_owners WHERE session_uuid = '" + kS + "'"),
          "0");
    }
  }
}

// The activity loop may store a sample for a session the upload run has already read, closed:
// that sample has not reached the server and must survive the marking.
TEST_F(StoreTest, MarkingDeletesOnlyTheSamplesThatWereSent) {
  FakeClock clock(100 * kMin);
  // collect_pending_uploads is given this protector.
  testing::FakeProtector protector;
  {
    Database db = fresh_db();
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) "
         "VALUES ('closed', 'p1', 1, 2, 0, 'pending')");
  }
  // Each sample opens its own connection, as the activity loop would, separate from the upload's
  // reads.
  auto sample = [&](const char* title) {
    auto db = open_database(path);
    ASSERT_TRUE(
        insert_activity_log(*db, "closed", "p1", "Editor", title, std::nullopt, clock).ok());
  };
  sample("sent 1");
  sample("sent 2");
  // The read reports, per session, the last sample id it took; marking is told that id for what
  // was sent.
  auto read = collect_pending_uploads(path, protector);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->last_sample_ids.count("closed"), 1u);
  const SyncedSession sent{"closed", false, 2, 0, 0, read->last_sample_ids.at("closed")};
  sample("late");

  // A sample stored after the read keeps the session pending, and even the two samples that were
  // sent are kept.
  ASSERT_TRUE(mark_uploaded(path, {sent}, {}).ok());
  auto db = open_database(path);
  // Still pending with every sample, so the next run sends the late one too.
  EXPECT_EQ(scalar(*db, "SELECT status FROM sessions"), "pending");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM activity_logs"), "3");

  // The next run sends all three; its marking settles the session.
  auto again = collect_pending_uploads(path, protector);
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->activity_logs.at("closed").size(), 3u);
  ASSERT_TRUE(
      mark_uploaded(path, {{"closed", false, 2, 0, 0, again->last_sample_ids.at("closed")}}, {})
          .ok());
  // db was opened before this marking; each scalar call prepares a new statement and sees the
  // committed changes.
  EXPECT_EQ(scalar(*db, "SELECT status FROM sessions"), "done");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM activity_logs"), "0");
}

// Failures come back as outcomes and statuses instead of ending the test process.
TEST_F(StoreTest, MergeAndMarkingReportFailuresWithoutStopping) {
  FakeClock clock;
  // The parent directory does not exist, so the file cannot be opened.
  EXPECT_EQ(
      import_server_sessions(dir / "missing" / "x.db", {server_session(kS, 0, 1)}, kAnn, clock),
      MergeOutcome::kNotOpened);
  EXPECT_FALSE(
      mark_uploaded(dir / "missing" / "x.db", {{"s", false, std::nullopt, 0, 0, std::nullopt}}, {1})
          .ok());
  {
    Database db = fresh_db();
    // The trigger makes every DELETE on pending_screenshots abort with its message, which the
    // error checked below must contain.
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, status) VALUES ('s', 'p', 1, "
         "'pending');"
         "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
         "VALUES ('s', 'p', 1, 'A');"
         "CREATE TRIGGER held BEFORE DELETE ON pending_screenshots "
         "BEGIN SELECT RAISE(ABORT, 'screenshots held'); END");
  }
  // The screenshot's DELETE fails; the status update still commits, and the failure is
  // reported.
  Status marked = mark_uploaded(path, {{"s", false, std::nullopt, 0, 0, std::nullopt}}, {1});
  ASSERT_FALSE(marked.ok());
  EXPECT_NE(marked.error().find("screenshots held"), std::string::npos) << marked.error();
  auto db = open_database(path);
  EXPECT_EQ(scalar(*db, "SELECT status FROM sessions"), "done");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM pending_screenshots"), "1");
}

}  // namespace
}  // namespace pellwick::store
