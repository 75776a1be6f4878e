/*
 * Tests the user store. save_login writes a user, their projects and their tokens, and
 * get_stored_user reads them back through a protector. set_current_project_id and save_tokens
 * update the stored user in place, get_stored_email probes a file, and clear_local_data signs out.
 * Each test works on the fixture's database file at `path` and uses FakeProtector, so a stored
 * token can be compared with what protect_token gives. Some tests search the raw file bytes to
 * show that tokens never appear there in clear text while the email does. The failure cases check
 * that a failed write leaves the earlier rows as they were and no transaction open.
 */
#include "store/users_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "store_test_support.h"

namespace pellwick::store {
namespace {

using testing::FakeClock;
using testing::FakeProtector;
using testing::StoreTest;

// The one user every test saves. Its refresh token and current project are both set, so a test
// that clears them sees a difference, and its current project "p2" is one of its own two projects.
User sample_user() {
  return User{"user-1",
              "Ada",
              "ada@example.com",
              "access.token.value",
              "refresh-secret",
              {{"p1", "Alpha"}, {"p2", "Beta"}},
              "p2"};
}

// Reads the whole file as raw bytes, so a search finds any text wherever the database stored it on
// disk.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StoreTest, LoginRoundTripsWithTokensNeverInClearText) {
  FakeProtector protector;
  {
    // The inner scope ends db's life before file_bytes reads the file, so the writes are on disk
    // when the bytes are searched.
    Database db = fresh_db();
    ASSERT_TRUE(save_login(db, sample_user(), protector).ok());
    auto user = get_stored_user(db, protector);
    ASSERT_TRUE(user.ok()) << user.error();
    ASSERT_TRUE(user->has_value());
    EXPECT_EQ(**user, sample_user());
    // The token column holds exactly what protect_token gives for the same token and protector,
    // never the raw value.
    EXPECT_EQ(scalar(db, "SELECT token FROM users"),
              *protect_token("access.token.value", protector));
  }
  const std::string bytes = file_bytes(path);
  EXPECT_EQ(bytes.find("access.token.value"), std::string::npos);
  EXPECT_EQ(bytes.find("refresh-secret"), std::string::npos);
  // The email is stored unprotected, so finding it shows that the search would see clear text if
  // any token had been written that way.
  EXPECT_NE(bytes.find("ada@example.com"), std::string::npos);
}

TEST_F(StoreTest, AbsentOptionalsAreStoredAsEmptyText) {
  FakeProtector protector;
  Database db = fresh_db();
  User user = sample_user();
  user.refresh_token.reset();
  user.current_project_id.reset();
  ASSERT_TRUE(save_login(db, user, protector).ok());
  // Absent optionals are written as '' rather than NULL: in SQLite, || with a NULL operand gives
  // NULL, so the result is "|" only if both columns hold empty text.
  EXPECT_EQ(scalar(db, "SELECT refresh_token || '|' || current_project_id FROM users"), "|");
  // Reading back turns the empty text into absent again, so the user round-trips equal.
  EXPECT_EQ(*get_stored_user(db, protector), user);
}

// One edit of the stored row and what reading it back must give. When ok is false the expected
// fields are unused, and the error must mention "expected text".
struct StoredColumnCase {
  const char* what;
  const char* update;  // SQL run on the stored row
  bool ok;
  std::optional<std::string> refresh_token;
  std::optional<std::string> current_project_id;
  std::string token;
};

TEST_F(StoreTest, StoredColumnsReadTolerantlyOrStrictly) {
  FakeProtector protector;
  // A token the protector cannot unprotect comes back exactly as stored. NULL or blob optionals
  // read as absent. A blob token or name, or a NULL email, fails the read.
  const StoredColumnCase cases[] = {
      {"plain-text token with dots", "UPDATE users SET token = 'a.b.c'", true, "refresh-secret",
       "p2", "a.b.c"},
      {"plain base64 that the protector refuses", "UPDATE users SET token = 'YWJjZA=='", true,
       "refresh-secret", "p2", "YWJjZA=="},
      {"sealed bytes that are not UTF-8", "UPDATE users SET token = 'U0VBTEVEOgA='", true,
       "refresh-secret", "p2", "U0VBTEVEOgA="},
      {"NULL optionals", "UPDATE users SET refresh_token = NULL, current_project_id = NULL", true,
       std::nullopt, std::nullopt, "access.token.value"},
      {"blob optionals", "UPDATE users SET refresh_token = x'01', current_project_id = x'02'", true,
       std::nullopt, std::nullopt, "access.token.value"},
      {"blob token", "UPDATE users SET token = x'01'", false, {}, {}, {}},
      {"blob name", "UPDATE users SET name = x'01'", false, {}, {}, {}},
      {"NULL email", "UPDATE users SET email = NULL", false, {}, {}, {}},
  };
  for (const StoredColumnCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new file so that an earlier case's edit cannot leak into it.
    std::filesystem::remove(path);
    Database db = fresh_db();
    // email has NOT NULL; a table without it lets the NULL case be written.
    exec(db,
         "DROP TABLE users; CREATE TABLE users (uuid TEXT, name TEXT, email TEXT, token TEXT, "
         "refresh_token TEXT, current_project_id TEXT)");
    ASSERT_TRUE(save_login(db, sample_user(), protector).ok());
    exec(db, c.update);
    auto user = get_stored_user(db, protector);
    // error() is only asked for when the read failed, so the streamed text is empty on success.
    ASSERT_EQ(user.ok(), c.ok) << (user.ok() ? "" : user.error());
    if (!c.ok) {
      EXPECT_NE(user.error().find("expected text"), std::string::npos) << user.error();
      continue;
    }
    EXPECT_EQ((*user)->refresh_token, c.refresh_token);
    EXPECT_EQ((*user)->current_project_id, c.current_project_id);
    EXPECT_EQ((*user)->token, c.token);
  }
}

TEST_F(StoreTest, FailedLoginKeepsThePreviousUser) {
  FakeProtector protector;
  Database db = fresh_db();
  ASSERT_TRUE(save_login(db, sample_user(), protector).ok());

  User duplicate = sample_user();
  duplicate.uuid = "user-2";
  // Two projects with the same id make the projects insert hit its UNIQUE constraint, so the save
  // fails after it has begun writing.
  duplicate.projects = {{"x", "X"}, {"x", "Again"}};
  auto status = save_login(db, duplicate, protector);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "UNIQUE constraint failed: projects.id");
  // The failed save must have been rolled back, with no transaction left open for the next
  // statement.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(**get_stored_user(db, protector), sample_user());

  // A second kind of failure, through the protector, must also leave the first user in place.
  protector.fail_protect = true;
  ASSERT_FALSE(save_login(db, duplicate, protector).ok());
  protector.fail_protect = false;
  EXPECT_EQ(**get_stored_user(db, protector), sample_user());
}

TEST_F(StoreTest, CurrentProjectAndTokensUpdateInPlace) {
  FakeProtector protector;
  Database db = fresh_db();
  // With no user row the update changes nothing and still reports success.
  ASSERT_TRUE(set_current_project_id(db, "p1").ok());  // no user: nothing to change
  EXPECT_FALSE(get_stored_user(db, protector)->has_value());
  ASSERT_TRUE(save_login(db, sample_user(), protector).ok());
  ASSERT_TRUE(set_current_project_id(db, "p1").ok());
  EXPECT_EQ((*get_stored_user(db, protector))->current_project_id, "p1");
  // An empty id clears the current project, which then reads back as nullopt.
  ASSERT_TRUE(set_current_project_id(db, "").ok());
  EXPECT_EQ((*get_stored_user(db, protector))->current_project_id, std::nullopt);

  // save_tokens takes the file path rather than the open Database. A nullopt refresh token keeps
  // the stored one, as the next checks show.
  save_tokens(path, "new-access", std::nullopt, "user-1", protector);
  auto user = open_db_get_user(path, protector);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->token, "new-access");
  EXPECT_EQ(user->refresh_token, "refresh-secret");
  save_tokens(path, "newer", std::string("new-refresh"), "user-1", protector);
  // A uuid that matches no stored user changes nothing, so the tokens stay "newer" and
  // "new-refresh".
  save_tokens(path, "someone-else", std::string("x"), "user-9", protector);
  user = open_db_get_user(path, protector);
  EXPECT_EQ(user->token, "newer");
  EXPECT_EQ(user->refresh_token, "new-refresh");
  // A refresh token written by save_tokens is protected on disk too.
  EXPECT_EQ(file_bytes(path).find("new-refresh"), std::string::npos);
}

TEST_F(StoreTest, StoredEmailProbe) {
  FakeProtector protector;
  // nullopt comes for a missing directory, then for a file without tables, then for the created
  // schema with no user row.
  EXPECT_EQ(get_stored_email(dir / "missing" / "x.db"), std::nullopt);
  {
    auto db = open_database(path);  // no tables at all
    ASSERT_TRUE(db.ok());
  }
  EXPECT_EQ(get_stored_email(path), std::nullopt);
  EXPECT_EQ(open_db_get_user(path, protector), std::nullopt);
  Database db = fresh_db();
  EXPECT_EQ(get_stored_email(path), std::nullopt);
  // The table is rebuilt without NOT NULL so that a NULL email can be stored.
  exec(db,
       "DROP TABLE users; CREATE TABLE users (uuid TEXT, name TEXT, email TEXT, token TEXT, "
       "refresh_token TEXT, current_project_id TEXT);"
       "INSERT INTO users VALUES ('u', 'n', NULL, 't', '', '')");
  // A NULL email in an existing row reads as an empty string, not as nullopt.
  EXPECT_EQ(get_stored_email(path), std::string());
  exec(db, "UPDATE users SET email = 'a@b.c'");
  EXPECT_EQ(get_stored_email(path), "a@b.c");
}

TEST_F(StoreTest, SignOutKeepsWorkThatNeverReachedTheServer) {
  FakeProtector protector;
  // The clock is fixed at 5'000'000, the end_time that sign-out gives a session it closes.
  FakeClock clock(5'000'000);
  Database db = fresh_db();
  ASSERT_TRUE(save_login(db, sample_user(), protector).ok());
  exec(db,
       "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, status) VALUES "
       "('pending-closed', 'p1', 1000, 2000, 0, 'pending'),"
       "('pending-open', 'p1', 3000, 4000, 1, 'pending'),"
       "('done-closed', 'p1', 1000, 2000, 0, 'done'),"
       "('done-open', 'p2', 1000, NULL, 1, 'done');"
       "INSERT INTO activity_logs (session_uuid, project_id, timestamp, app_name, window_title) "
       "VALUES ('pending-closed', 'p1', 1500, 'a', 'w');"
       "INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, image_data) "
       "VALUES ('pending-open', 'p1', 3500, 'AA==')");

  // Users and projects are emptied and 'done' sessions are deleted. Pending sessions stay, and
  // pending-open is closed: its is_active goes to 0 and its end_time goes from 4000 to the clock's
  // 5000000. The log and screenshot of the pending sessions stay.
  ASSERT_TRUE(clear_local_data(db, clock).ok());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM users"), "0");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM projects"), "0");
  EXPECT_EQ(scalar(db,
                   "SELECT group_concat(uuid || ':' || is_active || ':' || end_time, ' ') "
                   "FROM (SELECT * FROM sessions ORDER BY id)"),
            "pending-closed:0:2000 pending-open:0:5000000");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM activity_logs"), "1");
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM pending_screenshots"), "1");
}

// A sign-out that fails part-way changes nothing: the account, its projects and the running
// session stay as they were, wherever the failure falls.
TEST_F(StoreTest, SignOutThatFailsChangesNothing) {
  FakeProtector protector;
  FakeClock clock;
  struct Case {
    const char* name;
    const char* breakage;
    const char* error;
  };
  const Case cases[] = {
      {"users gone", "DROP TABLE users", "no such table: users"},
      {"session close refused",
       "CREATE TRIGGER refuse_close BEFORE UPDATE ON sessions BEGIN SELECT RAISE(ABORT, "
       "'disk says no'); END",
       "disk says no"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    Database db = fresh_db();
    ASSERT_TRUE(save_login(db, sample_user(), protector).ok());
    exec(db,
         "INSERT INTO sessions (uuid, project_id, start_time, end_time, is_active, idle_seconds, "
         "deducted_seconds, status, keyboard_events, mouse_events) VALUES ('open', 'p1', 1000, "
         "2000, 1, 0, 0, 'pending', 0, 0)");
    const std::string projects = scalar(db, "SELECT count(*) FROM projects");
    ASSERT_NE(projects, "0");
    // The breakage comes after setup, so the login and the open session exist before sign-out
    // fails.
    exec(db, c.breakage);
    auto status = clear_local_data(db, clock);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM projects"), projects);
    // The session is still active with its end_time of 2000, so its close was rolled back along
    // with the rest.
    EXPECT_EQ(scalar(db, "SELECT is_active || ':' || end_time FROM sessions"), "1:2000");
    // In the "users gone" case the table no longer exists, so its rows cannot be counted.
    if (std::string(c.name) != "users gone") {
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM users"), "1");
    }
  }

  clear_local_data(dir / "missing" / "x.db", clock);  // dropped without a word
}

}  // namespace
}  // namespace pellwick::store
