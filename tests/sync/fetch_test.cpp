/*
 * Tests `fetch_today_sessions` against a scripted HTTP server: when a request goes out at all,
 * which reply bodies end up merged as done sessions, what happens when the signed-in account
 * changes while the reply is on its way, and how failed statuses, an unreachable server and a
 * hanging server are reported. Each case resets the tables and diagnostics it checks, stores the
 * fixture's user, builds a fresh server and service, runs one fetch, and then checks the requests
 * seen, the diagnostics lines and the sessions table. A second namespace block holds one
 * `HttpClient` test about headers that contain line breaks.
 */
#include "sync/status_text.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

// One session as the server lists it; its uuid is the one the store's import line names, and the
// cases wrap it in brackets to make a valid list.
constexpr const char* kServerSession =
    R"({"uuid":"5d1c6a0e-0000-4000-8000-000000000001","projectId":"p-1","userId":"u",)"
    R"("organizationId":"o","startTime":1772960000000,"endTime":1772960600000,)"
    R"("isActive":false,"idleSeconds":0,"deductedSeconds":0})";

using FetchTest = SyncFixture;

// With no stored user the fetch stops before any request, and it writes no diagnostics line
// either.
TEST_F(FetchTest, WithoutAStoredUserNothingIsSent) {
  ScriptServer server;
  service(server.base_url()).fetch_today_sessions();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(diagnostics_->lines().empty());
}

TEST_F(FetchTest, AnswersAndWhatIsMerged) {
  // `lines` may include the store's "DB:" lines for readability; only the "Monitor:" ones are
  // compared. `merged` counts rows with status 'done'.
  struct Case {
    const char* name;
    std::string body;
    std::vector<LineRecorder::Line> lines;
    std::int64_t merged;
  } cases[] = {
      {"empty array", " [ ]\n", {out_line("Monitor: Fetched 0 sessions from server.")}, 0},
      {"one session",
       std::string("[") + kServerSession + "]",
       {out_line("DB: Importing session 5d1c6a0e-0000-4000-8000-000000000001"),
        out_line("Monitor: Fetched 1 sessions from server.")},
       1},
      {"object", kServerSession, {}, 0},
      {"element without uuid",
       R"([{"projectId":"p-1","userId":"u","organizationId":"o","startTime":1,"isActive":false,)"
       R"("idleSeconds":0,"deductedSeconds":0}])",
       {},
       0},
      {"trailing second array", std::string("[") + kServerSession + "][]", {}, 0},
      {"empty body", "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for every case, so a merge from an earlier case cannot count toward a later one.
    exec("DELETE FROM sessions");
    diagnostics_->clear();
    store_user(user());
    ScriptServer server;
    server.reply("GET /v1/client/sessions/today", 200, c.body);
    service(server.base_url()).fetch_today_sessions();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The bearer token is the access token of the fixture's `user()`; a GET carries no body.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    EXPECT_TRUE(requests[0].body.empty());
    // The store writes its import lines to standard output, not to our diagnostics.
    std::vector<LineRecorder::Line> expected;
    for (const auto& line : c.lines) {
      if (line.text.rfind("Monitor:", 0) == 0) expected.push_back(line);
    }
    EXPECT_EQ(diagnostics_->lines(), expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), c.merged);
  }
}

// The account may change while the list is on its way: Ann's sessions of today must not
// become Bob's, nor count for whoever signs in next.
TEST_F(FetchTest, SessionsFetchedForAnAccountThatLeftMeanwhileAreNotMerged) {
  struct Case {
    const char* name;
    // An empty optional means the users table is emptied.
    std::optional<User> then;  // who is signed in when the answer arrives; none: signed out
    std::int64_t merged;
  };
  User bob = user();
  bob.uuid = "user-2";
  bob.email = "bob@example.com";
  const Case cases[] = {
      {"the same account", user(), 1},
      {"another account", bob, 0},
      {"nobody", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sessions");
    exec("DELETE FROM session_owners");
    store_user(user());
    ScriptServer server;
    // The handler runs while the client waits for the answer, so changing the stored user here
    // happens between sending the request and merging the reply.
    server.on("GET /v1/client/sessions/today",
              [&](const httplib::Request&, httplib::Response& res) {
                if (c.then) {
                  store_user(*c.then);
                } else {
                  exec("DELETE FROM users");
                }
                res.status = 200;
                res.set_content(std::string("[") + kServerSession + "]", "application/json");
              });
    service(server.base_url()).fetch_today_sessions();
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), c.merged);
    // Owner rows appear only for the account that asked, and only when its sessions were merged.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_owners WHERE user_uuid = 'user-1'"), c.merged);
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_owners WHERE user_uuid <> 'user-1'"), 0);
  }
}

TEST_F(FetchTest, StatusOutsideSuccessIsReportedWithoutRefresh) {
  // None of these is 401, so no token refresh is tried: no shell event is emitted and the user
  // stays stored.
  for (int status : {403, 500, 502}) {
    SCOPED_TRACE(status);
    diagnostics_->clear();
    store_user(user());
    ScriptServer server;
    server.reply("GET /v1/client/sessions/today", status, R"({"error":"no"})");
    service(server.base_url()).fetch_today_sessions();
    EXPECT_EQ(diagnostics_->lines(),
              std::vector{err_line("Monitor: Failed to fetch daily sessions. Status: " +
                                   status_text(status))});
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(shell_.emitted().empty());
    EXPECT_TRUE(stored_user().has_value());
  }
}

// The server is destroyed at the end of the inner block, so `url` points at a port where nothing
// listens any more.
TEST_F(FetchTest, UnreachableServerWritesOneErrorLine) {
  store_user(user());
  std::string url;
  {
    ScriptServer gone;
    url = gone.base_url();
  }
  service(url).fetch_today_sessions();
  auto lines = diagnostics_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].is_err);
  EXPECT_EQ(lines[0].text.rfind("Monitor: Fetch daily sessions error: ", 0), 0u) << lines[0].text;
  // Something must follow the prefix, so the error line carries the transport's reason.
  EXPECT_GT(lines[0].text.size(), std::string("Monitor: Fetch daily sessions error: ").size());
}

TEST_F(FetchTest, ServerThatNeverAnswersEndsByTheTimeout) {
  store_user(user());
  ScriptServer server;
  server.hold("GET /v1/client/sessions/today");
  auto started = std::chrono::steady_clock::now();
  service(server.base_url()).fetch_today_sessions();
  auto took = std::chrono::steady_clock::now() - started;
  // The server holds the request for 60 s: an end within 30 s is the time-out's doing, with
  // room for a loaded machine.
  EXPECT_LT(took, std::chrono::seconds(30));
  // Given up while the server still held it, not answered.
  EXPECT_GE(server.in_flight(), 1);
  auto lines = diagnostics_->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text.rfind("Monitor: Fetch daily sessions error: ", 0), 0u) << lines[0].text;
}

}  // namespace
}  // namespace pellwick::sync::testing

namespace pellwick::sync::testing {
namespace {

// A header holding CR LF is refused before anything is sent, with the exact error "invalid
// header", and the server records no request. The same client then sends a clean header and gets
// 200, so the refusal does not break it. The reply is registered under "/v1/x" because
// `base_url()` already ends in "/v1".
TEST(HttpClientTest, HeaderWithALineBreakIsNeverSent) {
  ScriptServer server;
  server.reply("GET /v1/x", 200);
  auto created = HttpClient::create();
  ASSERT_TRUE(created.ok()) << created.error();
  std::shared_ptr<HttpClient> client = std::move(*created);
  HttpRequest request;
  request.url = server.base_url() + "/x";
  request.headers = {"Authorization: Bearer a\r\nX-Injected: 1"};
  HttpResult result = client->send(request).get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "invalid header");
  EXPECT_TRUE(server.requests().empty());

  request.headers = {"Authorization: Bearer a"};
  result = client->send(request).get();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->status, 200);
}

}  // namespace
}  // namespace pellwick::sync::testing
