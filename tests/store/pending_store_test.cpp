#include "store/pending_store.h"

#include <gtest/gtest.h>

#include "store/users_store.h"
#include "store_test_support.h"

namespace pellwick::store {
namespace {

using testing::FakeClock;
using testing::FakeProtector;
using testing::StoreTest;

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
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM activity_logs WHERE url IS NULL"), "1");
  auto shots = get_pending_screenshots(db);
  ASSERT_TRUE(shots.ok());
  ASSERT_EQ(shots->size(), 1u);
  EXPECT_EQ((*shots)[0], (PendingScreenshot{1, "a", "p1", 42'000, "UklGRg=="}));

  exec(db, "UPDATE pending_screenshots SET image_data = x'00'");
  EXPECT_FALSE(get_pending_screenshots(db).ok());
}

TEST_F(StoreTest, CollectGathersEverythingPending) {
  FakeProtector protector;
  FakeClock clock(7'000);
  Database db = fresh_db();
  exec(db, kSessions);
  ASSERT_TRUE(insert_activity_log(db, "a", "p1", "Editor", "main.cpp", std::nullopt, clock).ok());
  ASSERT_TRUE(insert_activity_log(db, "c", "p1", "Old", "done", std::nullopt, clock).ok());
  ASSERT_TRUE(add_pending_screenshot(db, "b", "p1", "AAAA", clock).ok());

  auto uploads = collect_pending_uploads(path, protector);
  ASSERT_TRUE(uploads.ok());
  EXPECT_FALSE(uploads->user.has_value());
  ASSERT_EQ(uploads->sessions.size(), 3u);
  EXPECT_EQ(uploads->sessions[0].uuid, "a");
  EXPECT_EQ(uploads->sessions[1].uuid, "b");
  EXPECT_TRUE(uploads->sessions[1].is_active);
  EXPECT_EQ(uploads->sessions[2].uuid, "a");
  ASSERT_EQ(uploads->activity_logs.size(), 2u);  // one entry for the repeated uuid
  EXPECT_EQ(uploads->activity_logs.at("a"),
            (std::vector<ActivityLog>{{7'000, "Editor", "main.cpp", std::nullopt}}));
  EXPECT_TRUE(uploads->activity_logs.at("b").empty());
  ASSERT_EQ(uploads->screenshots.size(), 1u);

  User user{"u", "n", "e", "tok", std::nullopt, {}, std::nullopt};
  ASSERT_TRUE(save_login(db, user, protector).ok());
  EXPECT_EQ(collect_pending_uploads(path, protector)->user, user);
}

TEST_F(StoreTest, UnreadableSessionRowEmptiesSessionsAndLogsOnly) {
  FakeProtector protector;
  FakeClock clock;
  Database db = fresh_db();
  ASSERT_TRUE(save_login(db, User{"u", "n", "e", "tok", {}, {}, {}}, protector).ok());
  exec(db, kSessions);
  exec(db, "UPDATE sessions SET keyboard_events = NULL WHERE uuid = 'b'");
  ASSERT_TRUE(insert_activity_log(db, "a", "p1", "Editor", "x", std::nullopt, clock).ok());
  ASSERT_TRUE(add_pending_screenshot(db, "a", "p1", "AAAA", clock).ok());

  auto uploads = collect_pending_uploads(path, protector);
  ASSERT_TRUE(uploads.ok());
  EXPECT_TRUE(uploads->user.has_value());
  EXPECT_EQ(uploads->screenshots.size(), 1u);
  EXPECT_TRUE(uploads->sessions.empty());
  EXPECT_TRUE(uploads->activity_logs.empty());
}

TEST_F(StoreTest, UnreadableSampleDropsOnlyItsSession) {
  FakeProtector protector;
  FakeClock clock;
  Database db = fresh_db();
  exec(db, kSessions);
  exec(db,
       "DROP TABLE activity_logs; CREATE TABLE activity_logs (id INTEGER, session_uuid TEXT, "
       "project_id TEXT, timestamp INTEGER, app_name TEXT, window_title TEXT, url TEXT);"
       "INSERT INTO activity_logs VALUES (1, 'a', 'p1', 1, NULL, 'w', NULL);"
       "INSERT INTO activity_logs VALUES (2, 'b', 'p1', 2, 'app', 'w', NULL);");
  auto uploads = collect_pending_uploads(path, protector);
  ASSERT_TRUE(uploads.ok());
  EXPECT_EQ(uploads->sessions.size(), 3u);
  EXPECT_EQ(uploads->activity_logs.count("a"), 0u);
  EXPECT_EQ(uploads->activity_logs.at("b").size(), 1u);
}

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
