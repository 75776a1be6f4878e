// The client against the reference server: the whole road of a user's data.
#include "api_server.h"
#include "credentials.h"
#include "server_store.h"
#include "sync_test_support.h"

#include <sqlite3.h>

#include <boost/json.hpp>

namespace pellwick::sync::testing {
namespace {
namespace json = boost::json;

class ReferenceServerTest : public SyncFixture {
 protected:
  // The base SetUp comes first because it provides `dir_`. Credentials are initialised before any
  // password is hashed. Port 0 makes `start` return the port actually bound, and `base_url_` is
  // built from it.
  void SetUp() override {
    SyncFixture::SetUp();
    ASSERT_TRUE(server::credentials_init().ok());
    server_store_ = server::ServerStore::open(dir_ / "server.db").value();
    ASSERT_TRUE(
        server_store_
            ->add_user("ann@example.com", "Ann",
                       server::hash_password("pw", server::PasswordHashLimits::minimum()).value(),
                       "UTC")
            .ok());
    ASSERT_TRUE(server_store_->add_project("p-1", "One", "org").ok());
    ASSERT_TRUE(server_store_->add_membership("ann@example.com", "p-1").ok());
    server::ServerOptions options;
    options.screenshot_dir = dir_ / "shots";
    options.password_limits = server::PasswordHashLimits::minimum();
    options.now_ms = [this] { return server_now_.load(); };
    api_ = std::make_unique<server::ApiServer>(*server_store_, options);
    port_ = api_->start("127.0.0.1", 0).value();
    base_url_ = "http://127.0.0.1:" + std::to_string(port_) + "/v1";
  }
  // Services finish their background tasks before the server goes, and the server is dropped
  // before the store, because the server was built on a reference to `*server_store_`.
  void TearDown() override {
    for (auto& s : services_) s.wait_for_tasks();
    api_.reset();
    server_store_.reset();
    SyncFixture::TearDown();
  }

  // Signs in the way the page does and stores the user the way the login command does.
  void sign_in(const std::string& email = "ann@example.com") {
    // The login reply gives the account id and both tokens. The stored user also gets project p-1
    // as its current project, which the sessions added by the tests use.
    httplib::Client http("127.0.0.1", port_);
    http.set_connection_timeout(std::chrono::seconds(30));
    http.set_read_timeout(std::chrono::seconds(30));
    auto res = http.Post("/v1/auth/login",
                         json::serialize(json::object{{"email", email}, {"password", "pw"}}),
                         "application/json");
    ASSERT_TRUE(res && res->status == 200);
    json::value reply = json::parse(res->body);
    User u;
    u.uuid = std::string(reply.at("account").at("id").as_string());
    u.name = "Someone";
    u.email = email;
    u.token = std::string(reply.at("credentials").at("access").at("token").as_string());
    u.refresh_token = std::string(reply.at("credentials").at("refresh").at("token").as_string());
    u.projects = {{"p-1", "One"}};
    u.current_project_id = "p-1";
    store_user(u);
  }

  // One value of the server's database, as text ("" when there is no row).
  std::string server_value(const std::string& sql) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((dir_ / "server.db").c_str(), &raw), SQLITE_OK);
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
    return out;
  }

  // Server time in milliseconds; the tests only ever add to it to push tokens past their
  // lifetimes.
  std::atomic<std::int64_t> server_now_{1772971200000};
  std::unique_ptr<server::ServerStore> server_store_;
  std::unique_ptr<server::ApiServer> api_;
  int port_ = 0;
  std::string base_url_;
};

TEST_F(ReferenceServerTest, UploadThenFetchOnAnotherMachine) {
  sign_in();
  // Starting 600000 ms before the client clock gives a session of exactly ten minutes that ends
  // now; the later duration check relies on that figure.
  const std::int64_t start = clock_.now_ms() - 600'000;
  add_session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c01", start, start + 600'000, false);
  add_log("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c01", "vim");
  add_screenshot("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c01");
  SyncService sync = service(base_url_);
  sync.upload_pending_items();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 0);
  EXPECT_EQ(server_store_->screenshot_count(), 1);

  // A fresh local database (another machine) takes the day's session over.
  exec("DELETE FROM sessions");
  diagnostics_->clear();
  sync.fetch_today_sessions();
  EXPECT_EQ(diagnostics_->texts(),
            std::vector<std::string>{"Monitor: Fetched 1 sessions from server."});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done' AND end_time - start_time "
                  "= 600000"),
            1);
}

TEST_F(ReferenceServerTest, ExpiredAccessTokenIsRefreshedAndTheUploadRetried) {
  sign_in();
  add_session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c02", clock_.now_ms() - 1000, clock_.now_ms(),
              false);
  add_screenshot("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c02");
  const std::string old_access = stored_user()->token;
  server_now_ += 16 * 60'000;  // past the 15-minute access lifetime

  service(base_url_).upload_pending_items();
  auto texts = diagnostics_->texts();
  // Each line is looked up anywhere in the output, so other diagnostics may come between them and
  // their order is not checked.
  for (const char* line :
       {"Monitor: 401 Unauthorized. Attempting token refresh...",
        "Monitor: Token refreshed successfully.",
        "Monitor: Bulk session sync success (after refresh).", "Monitor: Upload success for 1"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
  }
  EXPECT_NE(stored_user()->token, old_access);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
  EXPECT_EQ(server_store_->screenshot_count(), 1);

  // The same rows sent again (as after a lost marking) change nothing on the server.
  add_screenshot("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c02");
  // Every pending screenshot row gets the client clock's current milliseconds as its timestamp
  // before the session is reset to pending and both are sent again.
  exec("UPDATE pending_screenshots SET timestamp = (SELECT " + std::to_string(clock_.now_ms()) +
       ")");
  exec("UPDATE sessions SET status = 'pending'");
  service(base_url_).upload_pending_items();
  // The server still holds one screenshot, so sending the same rows twice adds nothing, while the
  // local queue is emptied as if the upload had succeeded.
  EXPECT_EQ(server_store_->screenshot_count(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 0);
}

TEST_F(ReferenceServerTest, ExpiredRefreshTokenSignsOut) {
  sign_in();
  add_session("0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c03", 1000, 2000, false);
  // 31 days of server time expire the refresh token too, so the refresh fails: the stored user is
  // removed, exactly one "logout-user" event is emitted, and the session stays pending.
  server_now_ += 31LL * 86'400'000;  // past both lifetimes
  service(base_url_).upload_pending_items();
  EXPECT_FALSE(stored_user().has_value());
  ASSERT_EQ(shell_.emitted().size(), 1u);
  EXPECT_EQ(shell_.emitted()[0].event, "logout-user");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 1);
}

// Ann has left the project on the server while her work waited: the server keeps the work aside
// and answers for it, so the client marks it done; an administrator releases it once she is back.
TEST_F(ReferenceServerTest, WorkOfALeftProjectIsHeldOnTheServerAndMarkedDone) {
  sign_in();
  const std::string uuid = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c04";
  const std::int64_t start = clock_.now_ms() - 600'000;
  add_session(uuid, start, start + 600'000, false);
  add_log(uuid, "vim");
  add_screenshot(uuid);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "server.db").c_str(), &raw), SQLITE_OK);
    // The membership is removed straight in server.db, behind the server's back, before the
    // upload.
    EXPECT_EQ(sqlite3_exec(raw, "DELETE FROM memberships", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }

  service(base_url_).upload_pending_items();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 0);
  // The server answers for the held work, so both local queues empty, yet nothing reaches the
  // project: two held items, the session first and the screenshot second, and no screenshot
  // stored. Restoring the membership and releasing moves one session and one screenshot in.
  auto held = server_store_->held_items({});
  ASSERT_TRUE(held.ok());
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0].session_uuid, uuid);
  EXPECT_EQ((*held)[1].kind, "screenshot");
  EXPECT_EQ(server_store_->screenshot_count(), 0);

  ASSERT_TRUE(server_store_->add_membership("ann@example.com", "p-1").ok());
  auto released = server_store_->release_held({});
  ASSERT_TRUE(released.ok());
  EXPECT_EQ(released->sessions, 1);
  EXPECT_EQ(released->screenshots, 1);
  EXPECT_EQ(server_store_->activity_count(uuid), 1);
  EXPECT_EQ(server_store_->screenshot_count(), 1);
}

// Ann works offline and signs out; Bob, who shares her project, signs in on the same machine.
// Her kept work is never sent with his token; it reaches her account once she signs in again.
TEST_F(ReferenceServerTest, KeptWorkReachesOnlyTheAccountThatRecordedIt) {
  ASSERT_TRUE(
      server_store_
          ->add_user("bob@example.com", "Bob",
                     server::hash_password("pw", server::PasswordHashLimits::minimum()).value(),
                     "UTC")
          .ok());
  ASSERT_TRUE(server_store_->add_membership("bob@example.com", "p-1").ok());
  const std::string uuid = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c05";
  sign_in("ann@example.com");
  const std::int64_t start = clock_.now_ms() - 600'000;
  add_session(uuid, start, start + 600'000, false);
  add_log(uuid, "vim");
  add_screenshot(uuid);
  {
    // The counts that follow show that clearing local data keeps the pending session, its
    // screenshot and its log.
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(store::clear_local_data(*db, clock_).ok());
  }

  sign_in("bob@example.com");
  // Uploading under the second account sends nothing: the server has no session at all and every
  // local item stays queued for the account that recorded it.
  service(base_url_).upload_pending_items();
  EXPECT_EQ(server_value("SELECT COUNT(*) FROM sessions"), "0");
  EXPECT_EQ(server_store_->screenshot_count(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activity_logs"), 1);

  {
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(store::clear_local_data(*db, clock_).ok());
  }
  sign_in("ann@example.com");
  service(base_url_).upload_pending_items();
  // Once the first account signs in again, the server records the session under that account's
  // email, with its log and its screenshot.
  EXPECT_EQ(server_value("SELECT u.email FROM sessions s JOIN users u ON u.id = s.user_id "
                         "WHERE s.uuid = '" +
                         uuid + "'"),
            "ann@example.com");
  EXPECT_EQ(server_store_->activity_count(uuid), 1);
  EXPECT_EQ(server_store_->screenshot_count(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
}

// Idle time discarded after the session was uploaded: the session goes out again and the server
// keeps the new figure.
TEST_F(ReferenceServerTest, ADeductionAfterUploadIsSentAgain) {
  sign_in();
  const std::string uuid = "0b6f2f4e-8a55-4c37-9d1e-3f1f1d2a7c06";
  const std::int64_t start = clock_.now_ms() - 600'000;
  add_session(uuid, start, start + 600'000, false);
  service(base_url_).upload_pending_items();
  ASSERT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 1);
  // The server's idle and deducted figures are joined as "idle/deducted" so one text comparison
  // checks both.
  ASSERT_EQ(server_value("SELECT idle_seconds || '/' || deducted_seconds FROM sessions"), "3/1");

  {
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db.ok());
    // An idle gap of 300 at the session's end puts the already uploaded session back to pending.
    ASSERT_TRUE(store::apply_idle_gap(*db, "p-1", start + 600'000, 300, false, clock_).ok());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 1);
  service(base_url_).upload_pending_items();
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 1);
  // Both figures rise by exactly the 300 of the gap (3 becomes 303, 1 becomes 301), and the
  // session is still a single done row, so the resend updated the server's row instead of adding
  // one.
  EXPECT_EQ(server_value("SELECT idle_seconds || '/' || deducted_seconds FROM sessions"),
            "303/301");
}

}  // namespace
}  // namespace pellwick::sync::testing
