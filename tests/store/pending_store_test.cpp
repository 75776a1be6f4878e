/*
 * Exercises the store's pending queue: activity samples and screenshots are written with the fake
 * clock's time, and collect_pending_uploads reads the signed-in user, the pending sessions, their
 * samples keyed by session uuid and the screenshots from the file at the fixture's path.
 * Unreadable rows are skipped with a line on standard error while the rest is still returned, and
 * mark_uploaded is then fed what was collected to show that skipped work stays pending. Further
 * tests tie kept sessions to the account that recorded them, including work from files that
 * predate owner records.
 */
#include "store/pending_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "store/sessions_store.h"
#include "store/sync_store.h"
#include "store/users_store.h"
#include "store_test_support.h"
#include "support/recorded_lines.h"

namespace pellwick::store {
namespace {

using pellwick::testing::RecordedLines;
using testing::FakeClock;
using testing::FakeProtector;
using testing::StoreTest;

// Four rows: 'c' is done and must not be collected, and uuid 'a' appears twice under different
// projects, so collecting yields three sessions in insertion order a, b, a.
constexpr const char* kSessions =
    "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) VALUES "
    "('a', 'p1', 1000, 2000, 0, 'pending'),"
    "('b', 'p1', 3000, NULL, 1, 'pending'),"
    "('c', 'p1', 500, 900, 0, 'done'),"
    "('a', 'p2', 4000, 5000, 0, 'pending');";

TEST_F(StoreTest, SamplesAndScreenshotsAreStoredWithTheirTime) {
  FakeClock clock(42'000);
  Database db = fresh_db();
  ASSERT_TRUE(insert_activity_log(db, "a", "p1", "Editor", "main.cpp", std::nullopt, clock).ok());
  ASSERT_TRUE(
      insert_activity_log(db, "a", "p1", "Browser", "Docs", std::string("https://x"), clock).ok());
  ASSERT_TRUE(add_pending_screenshot(db, "a", "p1", "UklGRg==", clock).ok());
  // Only the first sample was given std::nullopt, and it is stored as NULL rather than as an empty
  // string.
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM activity_logs WHERE url IS NULL"), "1");
  auto shots = get_pending_screenshots(db);
  ASSERT_TRUE(shots.ok());
  ASSERT_EQ(shots->size(), 1u);
  // The first screenshot gets id 1 and takes its time, 42'000, from the fake clock.
  EXPECT_EQ((*shots)[0], (PendingScreenshot{1, "a", "p1", 42'000, "UklGRg=="}));

  exec(db, "UPDATE pending_screenshots SET image_data = x'00'");
  // Unlike collect_pending_uploads, which skips a bad row, this read fails as a whole when one
  // image is a blob.
  EXPECT_FALSE(get_pending_screenshots(db).ok());
}

TEST_F(StoreTest, CollectGathersEverythingPending) {
  FakeProtector protector;
  FakeClock clock(7'000);
  Database db = fresh_db();
  exec(db, kSessions);
  ASSERT_TRUE(insert_activity_log(db, "a", "p1", "Editor", "main.cpp", std::nullopt, clock).ok());
  // A sample for the done session 'c' is written but must not show up among the uploads.
  ASSERT_TRUE(insert_activity_log(db, "c", "p1", "Old", "done", std::nullopt, clock).ok());
  ASSERT_TRUE(add_pending_screenshot(db, "b", "p1", "AAAA", clock).ok());

  // The call takes the path rather than db, so it reads through its own connection what db has
  // written.
  auto uploads = collect_pending_uploads(path, protector);
  ASSERT_TRUE(uploads.ok());
  // No login has been saved yet, so no user comes back.
  EXPECT_FALSE(uploads->user.has_value());
  ASSERT_EQ(uploads->sessions.size(), 3u);
  EXPECT_EQ(uploads->sessions[0].uuid, "a");
  EXPECT_EQ(uploads->sessions[1].uuid, "b");
  EXPECT_TRUE(uploads->sessions[1].is_active);
  EXPECT_EQ(uploads->sessions[2].uuid, "a");
  // Samples are keyed by uuid, so both 'a' sessions share one key; 'b' gets a key with no samples,
  // and 'c' gets none.
  ASSERT_EQ(uploads->activity_logs.size(), 2u);  // one entry for the repeated uuid
  EXPECT_EQ(uploads->activity_logs.at("a"),
            (std::vector<ActivityLog>{{7'000, "Editor", "main.cpp", std::nullopt}}));
  EXPECT_TRUE(uploads->activity_logs.at("b").empty());
  ASSERT_EQ(uploads->screenshots.size(), 1u);

  // Once a login is saved, the next collection returns that same user.
  User user{"u", "n", "e", "tok", std::nullopt, {}, std::nullopt};
  ASSERT_TRUE(save_login(db, user, protector).ok());
  EXPECT_EQ(collect_pending_uploads(path, protector)->user, user);
}

struct UnreadableCase {
  const char* what;
  const char* damage;                     // SQL run on the healthy fixture
  std::vector<std::string> sent;          // uuids of the sessions read for upload, in order
  std::vector<std::int64_t> screenshots;  // ids of the screenshots read for upload
  std::vector<std::string> lines;         // expected standard-error lines, by prefix
};

// A row that cannot be read is left out of the run with a line, and everything else still
// goes; after the run marks what it sent, whatever was left out is still pending with its
// samples.
TEST_F(StoreTest, UnreadableRowsAreLeftOutAndTheRestIsSent) {
  // Sessions take ids in insertion order, so a=1, b=2, c=3, d=4 and the row added in the fourth
  // case is 5; screenshot 1 belongs to 'a' and 2 to 'b'. A bad sample keeps back only its session,
  // and a bad row of 'd' keeps back its readable twin too.
  const UnreadableCase cases[] = {
      {"nothing damaged", "", {"a", "b", "d"}, {1, 2}, {}},
      {"text in an integer column of a session",
       "UPDATE sessions SET keyboard_events = 'many' WHERE uuid = 'b'",
       {"a", "d"},
       {1, 2},
       {"DB: Skipping unreadable session 2: "}},
      {"NULL in a session's counter",
       "UPDATE sessions SET mouse_events = NULL WHERE uuid = 'a'",
       {"b", "d"},
       {1, 2},
       {"DB: Skipping unreadable session 1: "}},
      {"an unreadable row sharing its uuid with a readable one",
       "INSERT INTO sessions (uuid, project_id, start_time, status) VALUES ('d', 'p1', 'x', "
       "'pending')",
       {"a", "b"},
       {1, 2},
       {"DB: Skipping unreadable session 5: "}},
      {"a sample whose application name is a blob",
       "UPDATE activity_logs SET app_name = x'00' WHERE session_uuid = 'a'",
       {"b", "d"},
       {1, 2},
       {"DB: Keeping session a pending: its activity samples cannot be read: "}},
      {"a sample whose timestamp is text",
       "UPDATE activity_logs SET timestamp = 'soon' WHERE session_uuid = 'd'",
       {"a", "b"},
       {1, 2},
       {"DB: Keeping session d pending: its activity samples cannot be read: "}},
      {"a screenshot whose image is a blob",
       "UPDATE pending_screenshots SET image_data = x'00' WHERE id = 1",
       {"a", "b", "d"},
       {2},
       {"DB: Skipping unreadable screenshot 1: "}},
      {"a screenshot whose time is text",
       "UPDATE pending_screenshots SET timestamp = 'later' WHERE id = 2",
       {"a", "b", "d"},
       {1},
       {"DB: Skipping unreadable screenshot 2: "}},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts over from a new file at path, since the damage of the previous case would
    // otherwise remain.
    std::filesystem::remove(path);
    FakeProtector protector;
    FakeClock clock(9'000);
    Database db = fresh_db();
    // A saved login makes the collected work belong to this user, so the sessions are not filtered
    // away.
    ASSERT_TRUE(save_login(db, User{"u", "n", "e", "tok", {}, {}, {}}, protector).ok());
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) VALUES "
         "('a', 'p1', 1000, 2000, 0, 'pending'), ('b', 'p1', 3000, NULL, 1, 'pending'),"
         "('c', 'p1', 500, 900, 0, 'done'), ('d', 'p1', 4000, 5000, 0, 'pending');");
    // Two samples for each pending session, so every session that is sent must carry exactly two.
    for (const char* uuid : {"a", "b", "d"}) {
      ASSERT_TRUE(insert_activity_log(db, uuid, "p1", "Editor", "x", std::nullopt, clock).ok());
      ASSERT_TRUE(insert_activity_log(db, uuid, "p1", "Shell", "y", std::nullopt, clock).ok());
    }
    ASSERT_TRUE(add_pending_screenshot(db, "a", "p1", "AAAA", clock).ok());
    ASSERT_TRUE(add_pending_screenshot(db, "b", "p1", "BBBB", clock).ok());
    exec(db, c.damage);

    RecordedLines recorded;
    auto uploads = collect_pending_uploads(path, protector);
    const std::string err = recorded.err_text();
    ASSERT_TRUE(uploads.ok());
    EXPECT_TRUE(uploads->user.has_value());

    std::vector<std::string> sent;
    std::vector<SyncedSession> synced;
    for (const SessionRecord& s : uploads->sessions) {
      sent.push_back(s.uuid);
      // at() throws if a sent session has no last sample id, so every collected session must come
      // with one.
      synced.push_back({s.uuid, false, s.end_time, s.idle_seconds, s.deducted_seconds,
                        uploads->last_sample_ids.at(s.uuid)});
      ASSERT_EQ(uploads->activity_logs.count(s.uuid), 1u) << s.uuid;
      EXPECT_EQ(uploads->activity_logs.at(s.uuid).size(), 2u) << s.uuid;
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(uploads->activity_logs.size(), c.sent.size());
    std::vector<std::int64_t> shot_ids;
    for (const PendingScreenshot& shot : uploads->screenshots) shot_ids.push_back(shot.id);
    EXPECT_EQ(shot_ids, c.screenshots);

    std::vector<std::string> lines;
    // Splits the recorded text at newlines; a trailing newline leaves no empty last line, because
    // start then reaches err.size().
    for (std::size_t start = 0; start < err.size();) {
      const std::size_t end = err.find('\n', start);
      lines.push_back(err.substr(start, end - start));
      start = end == std::string::npos ? err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the start of each line is compared, since the rest carries the engine's own message.
      EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
    }

    // Marking what was sent leaves every session that was left out pending, samples and all.
    ASSERT_TRUE(mark_uploaded(path, synced, shot_ids).ok());
    for (const char* uuid : {"a", "b", "d"}) {
      const bool was_sent = std::find(sent.begin(), sent.end(), uuid) != sent.end();
      const std::string where = std::string(" WHERE uuid = '") + uuid + "'";
      // A session left out must keep every row of its uuid pending, so for 'd' in the shared-uuid
      // case both rows, the readable one included, are still expected.
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM sessions" + where + " AND status = 'pending'"),
                was_sent ? "0" : scalar(db, "SELECT count(*) FROM sessions" + where))
          << uuid;
      EXPECT_EQ(
          scalar(db, std::string("SELECT count(*) FROM activity_logs WHERE session_uuid = '") +
                         uuid + "'"),
          was_sent ? "0" : "2")
          << uuid;
    }
    // Screenshots named in shot_ids are removed; the others remain, e.g. 2 - 1 = 1 left when one
    // was skipped.
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pending_screenshots"),
              std::to_string(2 - shot_ids.size()));
  }
}

// Opening a path inside a missing directory is the failure reported as an error; an empty database
// counts as nothing pending.
TEST_F(StoreTest, CollectFailsOnlyWhenTheFileCannotBeOpened) {
  FakeProtector protector;
  auto uploads = collect_pending_uploads(dir / "missing" / "x.db", protector);
  ASSERT_FALSE(uploads.ok());
  EXPECT_EQ(uploads.error(), "Failed to open DB");

  { auto db = open_database(path); }  // an empty file: every table missing
  uploads = collect_pending_uploads(path, protector);
  ASSERT_TRUE(uploads.ok());
  EXPECT_FALSE(uploads->user.has_value());
  EXPECT_TRUE(uploads->sessions.empty() && uploads->screenshots.empty());
}

}  // namespace
}  // namespace pellwick::store

namespace pellwick::store {
namespace {

// Ann's kept work waits for Ann: while Bob is signed in it is neither sent nor counted.
TEST_F(StoreTest, KeptWorkBelongsToTheAccountThatRecordedIt) {
  FakeProtector protector;
  // A large millisecond time, so today's totals fall on a real day rather than near the epoch.
  FakeClock clock(1'800'000'000'000);
  Database db = fresh_db();
  // Work from before owners were recorded goes to the first account that signs in.
  exec(db,
       "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) VALUES "
       "('old', 'p1', 1, 2, 0, 'pending')");
  const User ann{"ann", "Ann", "ann@example.org", "t-ann", std::nullopt, {}, "p1"};
  const User bob{"bob", "Bob", "bob@example.org", "t-bob", std::nullopt, {}, "p1"};
  ASSERT_TRUE(save_login(db, ann, protector).ok());
  ASSERT_TRUE(start_project_session(db, "p1", clock).ok());
  clock.advance(60'000);
  // Id 2, because the 'old' row inserted above took id 1.
  ASSERT_TRUE(update_session_heartbeat(db, 2, 0, 0, clock).ok());
  const std::string ann_session = scalar(db, "SELECT uuid FROM sessions WHERE id = 2");
  ASSERT_TRUE(insert_activity_log(db, ann_session, "p1", "Editor", "x", std::nullopt, clock).ok());
  ASSERT_TRUE(add_pending_screenshot(db, ann_session, "p1", "AAAA", clock).ok());
  ASSERT_TRUE(clear_local_data(db, clock).ok());  // Ann signs out (or her refresh is refused)

  ASSERT_TRUE(save_login(db, bob, protector).ok());
  auto for_bob = collect_pending_uploads(path, protector);
  ASSERT_TRUE(for_bob.ok());
  // With Bob signed in, none of Ann's session, sample or screenshot is collected.
  EXPECT_TRUE(for_bob->sessions.empty());
  EXPECT_TRUE(for_bob->screenshots.empty());
  EXPECT_TRUE(for_bob->activity_logs.empty());
  // Ann's minute is not counted toward Bob's total for the project today either.
  EXPECT_EQ(*get_today_total(db, "p1", clock), 0);
  ASSERT_TRUE(start_project_session(db, "p1", clock).ok());  // Bob's own work is his
  // Only Bob's own new session is collected, not Ann's.
  EXPECT_EQ(collect_pending_uploads(path, protector)->sessions.size(), 1u);
  ASSERT_TRUE(clear_local_data(db, clock).ok());

  ASSERT_TRUE(save_login(db, ann, protector).ok());
  auto for_ann = collect_pending_uploads(path, protector);
  ASSERT_TRUE(for_ann.ok());
  std::vector<std::string> uuids;
  for (const SessionRecord& s : for_ann->sessions) uuids.push_back(s.uuid);
  // Ann gets both the ownerless 'old' row, claimed by her first login, and her own session, in id
  // order.
  EXPECT_EQ(uuids, (std::vector<std::string>{"old", ann_session}));
  EXPECT_EQ(for_ann->screenshots.size(), 1u);
  EXPECT_EQ(for_ann->activity_logs.at(ann_session).size(), 1u);
  // The heartbeat came 60'000 ms after the start, which counts as 60 for today's total.
  EXPECT_EQ(*get_today_total(db, "p1", clock), 60);
}

// A file from before owners were recorded, with Ann signed in: the schema check gives her the
// kept work, so neither a later login of Bob nor sessions that arrive first can take it over.
TEST_F(StoreTest, WorkFromBeforeOwnersGoesToTheAccountSignedInThen) {
  FakeProtector protector;
  FakeClock clock(1'800'000'000'000);
  const User ann{"ann", "Ann", "ann@example.org", "t-ann", std::nullopt, {}, "p1"};
  const User bob{"bob", "Bob", "bob@example.org", "t-bob", std::nullopt, {}, "p1"};
  {
    Database db = fresh_db();
    ASSERT_TRUE(save_login(db, ann, protector).ok());
    // Dropping the trigger and the owners table makes the file look as if it were written before
    // owners were kept, so 'old' has no owner.
    exec(db,
         "DROP TRIGGER sessions_record_owner; DROP TABLE session_owners;"
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) "
         "VALUES ('old', 'p1', 1, 2, 0, 'pending')");
  }
  Database db = open_database(path).value();
  // The schema check recreates the owners table and gives 'old' to the account signed in at that
  // moment.
  ASSERT_TRUE(init_schema(db).ok());
  EXPECT_EQ(scalar(db, "SELECT user_uuid FROM session_owners WHERE session_uuid = 'old'"), "ann");
  ASSERT_TRUE(start_project_session(db, "p1", clock).ok());  // e.g. a merge before the page
  ASSERT_TRUE(clear_local_data(db, clock).ok());
  ASSERT_TRUE(save_login(db, bob, protector).ok());
  auto for_bob = collect_pending_uploads(path, protector);
  ASSERT_TRUE(for_bob.ok());
  // Bob's collection may hold other sessions, but never 'old'.
  for (const SessionRecord& s : for_bob->sessions) EXPECT_NE(s.uuid, "old");
}

}  // namespace
}  // namespace pellwick::store
