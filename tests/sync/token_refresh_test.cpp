#include "raw_server.h"
#include "sync/status_text.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

constexpr const char* kSessions = "/v1/client/sessions";
constexpr const char* kRefresh = "/v1/auth/refresh-tokens";
constexpr const char* kShots = "/v1/client/screenshots";
constexpr const char* kToday = "/v1/client/sessions/today";
constexpr const char* kServerSession =
    R"({"uuid":"5d1c6a0e-0000-4000-8000-000000000001","projectId":"p-1","userId":"u",)"
    R"("organizationId":"o","startTime":1772960000000,"endTime":1772960600000,)"
    R"("isActive":false,"idleSeconds":0,"deductedSeconds":0})";
constexpr const char* kNewTokens =
    R"({"access":{"token":"access-2"},"refresh":{"token":"refresh-2"}})";

class TokenRefreshTest : public SyncFixture {
 protected:
  void seed() {
    store_user(user());
    add_session("s-1", 1000, 2000, false);
    add_session("s-2", 3000, 4000, false);
    add_log("s-1", "vim");
    add_screenshot("s-1");
  }
  void clear_work() {
    exec("DELETE FROM sessions");
    exec("DELETE FROM activity_logs");
    exec("DELETE FROM pending_screenshots");
  }
  std::int64_t pending_sessions() {
    return count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'");
  }
  bool has_line(const LineRecorder::Line& line) {
    auto lines = diagnostics_->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // A server that accepts only "access-2": the bulk upload, the screenshots and today's
  // sessions answer 401 to any other token.
  static void serve_accepting_access_2(ScriptServer& server) {
    auto only_new = [](int ok_status, std::string body) {
      return [ok_status, body](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") != "Bearer access-2") {
          res.status = 401;
          return;
        }
        res.status = ok_status;
        if (!body.empty()) res.set_content(body, "application/json");
      };
    };
    server.on(std::string("POST ") + kSessions, only_new(200, ""));
    server.on(std::string("POST ") + kShots, only_new(200, ""));
    server.on(std::string("GET ") + kToday, only_new(200, std::string("[") + kServerSession + "]"));
  }
};

// A refresh that the server did not refuse (an error of its own, a proxy's page, a broken
// connection, an answer too large) keeps the account and every pending item; the next run
// refreshes and delivers.
TEST_F(TokenRefreshTest, RefreshFailureThatIsNoRefusalKeepsTheAccountAndTheWork) {
  struct Case {
    const char* name;
    int status;  // 0: the connection is closed without an answer
    std::string body;
    std::string type;
    std::optional<LineRecorder::Line> line;
  } cases[] = {
      {"502 from a proxy", 502, "<html>Bad Gateway</html>", "text/html",
       err_line("Monitor: Token refresh failed. Status: 502 Bad Gateway")},
      {"500", 500, R"({"error":"internal"})", "application/json",
       err_line("Monitor: Token refresh failed. Status: 500 Internal Server Error")},
      {"503", 503, "", "",
       err_line("Monitor: Token refresh failed. Status: 503 Service Unavailable")},
      {"404 from a proxy", 404, "not here", "text/plain",
       err_line("Monitor: Token refresh failed. Status: 404 Not Found")},
      {"200 with a portal page", 200, "<html>Sign in to the Wi-Fi</html>", "text/html",
       std::nullopt},
      {"200 larger than the cap", 200, std::string(limits_.reply_bytes + 10, ' '),
       "application/json", out_line("Monitor: Token refresh request failed.")},
      {"no answer", 0, "", "", out_line("Monitor: Token refresh request failed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_work();
    diagnostics_->clear();
    seed();
    {
      ScriptServer script;
      script.reply(std::string("POST ") + kSessions, 401);
      script.reply(std::string("POST ") + kShots, 401);
      script.reply(std::string("POST ") + kRefresh, c.status, c.body, c.type);
      // A connection closed without an answer needs a server below HTTP.
      RawServer raw([](const std::string& head, RawConnection& conn) {
        if (head.rfind(std::string("POST ") + kRefresh + " ", 0) == 0) return;  // close
        conn.write("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      });
      service(c.status == 0 ? raw.base_url() : script.base_url()).upload_pending_items();
      if (c.status != 0) {
        EXPECT_EQ(script.requests_to(kRefresh).size(), 1u);
      }
    }

    if (c.line) {
      EXPECT_TRUE(has_line(*c.line));
    }
    EXPECT_FALSE(has_line(out_line("Monitor: Token refresh failed. Logging out.")));
    EXPECT_TRUE(shell_.emitted().empty());
    auto stored = stored_user();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->token, "access-1");
    EXPECT_EQ(stored->refresh_token, "refresh-1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 1);
    EXPECT_EQ(pending_sessions(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM activity_logs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 1);

    // The next trigger tries again and, with a working server, delivers everything.
    ScriptServer working;
    serve_accepting_access_2(working);
    working.reply(std::string("POST ") + kRefresh, 200, kNewTokens);
    service(working.base_url()).upload_pending_items();
    EXPECT_EQ(pending_sessions(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 0);
    EXPECT_EQ(stored_user()->token, "access-2");
  }
}

TEST_F(TokenRefreshTest, FetchAnswered401RefreshesRetriesAndMerges) {
  store_user(user());
  ScriptServer server;
  serve_accepting_access_2(server);
  server.reply(std::string("POST ") + kRefresh, 200, kNewTokens);
  service(server.base_url()).fetch_today_sessions();

  auto today = server.requests_to(kToday);
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(today[1].header("Authorization"), "Bearer access-2");
  auto refresh = server.requests_to(kRefresh);
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, R"({"refreshToken":"refresh-1"})");
  EXPECT_EQ(diagnostics_->lines(),
            (std::vector{out_line("Monitor: 401 Unauthorized. Attempting token refresh..."),
                         out_line("Monitor: Token refreshed successfully."),
                         out_line("Monitor: Fetched 1 sessions from server.")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 1);
  EXPECT_EQ(stored_user()->token, "access-2");
  EXPECT_EQ(stored_user()->refresh_token, "refresh-2");
}

TEST_F(TokenRefreshTest, FetchAnswered401AndTheRefreshFails) {
  struct Case {
    int refresh_status;
    bool signed_out;
    std::vector<LineRecorder::Line> lines_after_401;
  } cases[] = {
      {400, true, {out_line("Monitor: Token refresh failed. Logging out.")}},
      {401, true, {out_line("Monitor: Token refresh failed. Logging out.")}},
      {403, true, {out_line("Monitor: Token refresh failed. Logging out.")}},
      {500, false, {err_line("Monitor: Token refresh failed. Status: 500 Internal Server Error")}},
      {502, false, {err_line("Monitor: Token refresh failed. Status: 502 Bad Gateway")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refresh_status);
    clear_work();
    diagnostics_->clear();
    store_user(user());
    add_session("s-1", 1000, 2000, false);
    add_screenshot("s-1");
    const std::size_t emitted_before = shell_.emitted().size();
    ScriptServer server;
    server.reply(std::string("GET ") + kToday, 401);
    server.reply(std::string("POST ") + kRefresh, c.refresh_status);
    service(server.base_url()).fetch_today_sessions();

    EXPECT_EQ(server.requests_to(kToday).size(), 1u);  // no retry without a new token
    std::vector<LineRecorder::Line> expected = {
        out_line("Monitor: 401 Unauthorized. Attempting token refresh...")};
    expected.insert(expected.end(), c.lines_after_401.begin(), c.lines_after_401.end());
    EXPECT_EQ(diagnostics_->lines(), expected);
    EXPECT_EQ(stored_user().has_value(), !c.signed_out);
    EXPECT_EQ(shell_.emitted().size(), emitted_before + (c.signed_out ? 1u : 0u));
    // The work stays either way.
    EXPECT_EQ(pending_sessions(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots"), 1);
  }
}

// Ann's run is refused with 401 while Bob signs in on the same machine. The refresh would
// spend Ann's refresh token and, refused, clear Bob's account; neither happens.
TEST_F(TokenRefreshTest, NoRefreshForAnAccountThatIsNoLongerSignedIn) {
  store_user(user());
  add_session("s-1", 1000, 2000, false);
  ScriptServer server;
  server.on(std::string("POST ") + kSessions,
            [this](const httplib::Request&, httplib::Response& res) {
              User bob = user("refresh-bob");
              bob.uuid = "user-2";
              bob.email = "bob@example.com";
              bob.token = "access-bob";
              store_user(bob);
              res.status = 401;
            });
  server.reply(std::string("POST ") + kRefresh, 401);
  service(server.base_url()).upload_pending_items();

  EXPECT_TRUE(server.requests_to(kRefresh).empty());
  EXPECT_TRUE(shell_.emitted().empty());
  ASSERT_TRUE(stored_user().has_value());
  EXPECT_EQ(stored_user()->uuid, "user-2");
  EXPECT_EQ(stored_user()->token, "access-bob");
  EXPECT_EQ(pending_sessions(), 1);
}

// The start-up fetch and upload run both meet the expired token. The server rotates refresh
// tokens, so spending "refresh-1" twice would be refused and sign the user out; the second
// refresher takes the tokens that the first one stored instead.
TEST_F(TokenRefreshTest, ConcurrentRunsRefreshOnce) {
  store_user(user());
  add_session("s-1", 1000, 2000, false);
  ScriptServer server;
  serve_accepting_access_2(server);
  std::atomic<int> refreshes{0};
  server.on(std::string("POST ") + kRefresh, [&refreshes, &server](const httplib::Request& req,
                                                                   httplib::Response& res) {
    ++refreshes;
    // Answered only once both runs have had their 401, so that the other run's 401
    // arrives while this refresh is under way: an order, not a pause.
    EXPECT_TRUE(eventually([&server] {
      return !server.requests_to(kToday).empty() && !server.requests_to(kSessions).empty();
    }));
    if (req.body != R"({"refreshToken":"refresh-1"})") {
      res.status = 401;  // a spent refresh token
      return;
    }
    res.status = 200;
    res.set_content(kNewTokens, "application/json");
  });
  SyncService sync = service(server.base_url());
  std::thread fetch([&sync] { sync.fetch_today_sessions(); });
  sync.upload_pending_items();
  fetch.join();

  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_TRUE(shell_.emitted().empty());
  ASSERT_TRUE(stored_user().has_value());
  EXPECT_EQ(stored_user()->token, "access-2");
  EXPECT_EQ(pending_sessions(), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 2);
}

}  // namespace
}  // namespace pellwick::sync::testing
