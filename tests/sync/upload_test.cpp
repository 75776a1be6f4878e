/*
 * Tests the upload side of the sync service: the pure helpers for status text, refresh answers and
 * screenshot bodies, then whole upload runs against a scripted server. Each fixture test seeds the
 * store through SyncFixture, runs `upload_pending_items` on a fresh service and checks three
 * things together: the requests the server saw, the recorded diagnostic lines and what is left in
 * the store. The run shown by these tests reads the stored user first, sends pending sessions in
 * bulks and then pending screenshots one by one. A 401 on a bulk triggers one token refresh and
 * one retry, and a refused refresh signs the user out.
 */
#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>

#include "sync/screenshot_upload.h"
#include "sync/status_text.h"
#include "sync/upload_run.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

// Paths the scripted server is told to answer and that requests are looked up by: the bulk session
// post, the token refresh and the per-screenshot post.
constexpr const char* kSessions = "/v1/client/sessions";
constexpr const char* kRefresh = "/v1/auth/refresh-tokens";
constexpr const char* kShots = "/v1/client/screenshots";
// Timestamp that every expected activity log and screenshot body carries, written into the
// expected JSON through std::to_string.
constexpr std::int64_t kNow = 1772971200000;

// Fixture that adds a standard seed, row counters and filters over the recorded diagnostic lines
// to SyncFixture.
class UploadTest : public SyncFixture {
 protected:
  // A closed session with two samples, the running one with one sample, two screenshots.
  void seed() {
    store_user(user());
    add_session("s-closed", 1000, 2000, false);
    // Running session with no end time; the expected bulk body shows it as "endTime":null with
    // "isActive":true.
    add_session("s-active", 3000, std::nullopt, true);
    // Already done, so it is left out of the expected bulk body, and the pending count after the
    // seed is two rather than three.
    add_session("s-old", 500, 900, false, "done");
    add_log("s-closed", "vim");
    add_log("s-closed", "term");
    add_log("s-active", "ide");
    add_screenshot("s-closed", "QUFB");
    add_screenshot("s-active", "QkJC");
  }
  std::int64_t pending_sessions() {
    return count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'");
  }
  std::int64_t screenshots() { return count("SELECT COUNT(*) FROM pending_screenshots"); }
  std::int64_t logs() { return count("SELECT COUNT(*) FROM activity_logs"); }
  // Keeps only lines on the normal stream, in recorded order, so that tests can check positions
  // without error lines shifting them.
  std::vector<std::string> out_texts() {
    std::vector<std::string> out;
    for (const auto& l : diagnostics_->lines()) {
      if (!l.is_err) out.push_back(l.text);
    }
    return out;
  }
  // Searches a snapshot of all recorded lines for a Line equal to one built by err_line or
  // out_line.
  bool has_line(const LineRecorder::Line& line) {
    auto lines = diagnostics_->lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// The reason phrase is appended to the code. Codes that have none, such as 299 and 599 at the top
// of their ranges, get "<unknown status code>" instead.
TEST(StatusText, CodesAndReasonPhrases) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(201), "201 Created");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Tokens come from access.token and refresh.token when access.token is a string. Otherwise a
// top-level string token is used and no refresh token is given, as the number 5 and the plain
// string "a" cases show. An answer with only refresh.token, a non-object, an empty body or
// trailing text after the object yields nothing.
TEST(RefreshAnswer, WhereTheTokensAreFound) {
  struct Case {
    const char* body;
    std::optional<std::string> access;
    std::optional<std::string> refresh;
  } cases[] = {
      {R"({"access":{"token":"a"},"refresh":{"token":"r"}})", "a", "r"},
      {R"({"token":"top"})", "top", std::nullopt},
      {R"({"access":{"token":5},"token":"top","refresh":{"token":7}})", "top", std::nullopt},
      {R"({"access":"a","token":"top"})", "top", std::nullopt},
      {R"({"refresh":{"token":"r"}})", std::nullopt, std::nullopt},
      {R"(["token","a"])", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"token":"a"} x)", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto tokens = read_refresh_answer(c.body);
    // Whether an access token is expected decides whether any result is expected at all; the
    // refresh token is compared only when both sides have a result.
    EXPECT_EQ(tokens.has_value(), c.access.has_value()) << c.body;
    if (tokens && c.access) {
      EXPECT_EQ(tokens->access, *c.access) << c.body;
      EXPECT_EQ(tokens->refresh, c.refresh) << c.body;
    }
  }
}

TEST(ScreenshotBody, SortedKeysAndEscapedText) {
  ScreenshotUpload upload;
  upload.session_uuid = "s\"1\\";
  upload.project_id = std::string("p\n\x01", 3);
  upload.image = "QUFB";
  upload.timestamp = -5;
  const std::string body = screenshot_body(upload);
  EXPECT_EQ(body, R"({"fileExt":"webp","image":"QUFB","projectId":"p\u000a\u0001",)"
                  R"("sessionUuid":"s\"1\\","timestamp":-5})");
  // Parsing the body back proves that the escaping gives the original strings, including the
  // quote, backslash and control bytes.
  boost::json::value parsed = boost::json::parse(body);
  EXPECT_EQ(parsed.at("sessionUuid").as_string(), upload.session_uuid);
  EXPECT_EQ(parsed.at("projectId").as_string(), upload.project_id);
}

// Long texts are scanned in blocks of sixteen characters: characters to escape at and around
// block edges, in the first and last block, and bytes above 0x7F (kept as they are).
TEST(ScreenshotBody, EscapesAcrossBlockEdges) {
  // Forty characters make blocks of 16, 16 and 8, so positions 15, 16, 17, 31 and 32 sit at the
  // edges and 0 and 39 are the first and last bytes. 0x1f is the highest control byte, while space
  // and 0x7f must come back unchanged.
  const std::string base(40, 'A');
  struct Case {
    std::size_t at;
    char c;
  };
  const std::vector<Case> cases = {{0, '"'},     {15, '\\'}, {16, '\n'},   {17, '\x1f'}, {31, '"'},
                                   {32, '\x7f'}, {39, '\\'}, {20, '\xc3'}, {33, ' '}};
  for (const Case& c : cases) {
    ScreenshotUpload upload;
    upload.image = base;
    upload.image[c.at] = c.c;
    upload.project_id = "p";
    upload.session_uuid = "s";
    const std::string body = screenshot_body(upload);
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(body, ec);
    // A lone 0xc3 byte makes the body fail strict parsing, so only a verbatim copy of the image is
    // looked for.
    if (static_cast<unsigned char>(c.c) >= 0x80) {
      // Not valid UTF-8 on its own: only the bytes are checked.
      EXPECT_NE(body.find(upload.image), std::string::npos) << c.at;
      continue;
    }
    // Every other case must parse and give back exactly the image that was put in.
    ASSERT_FALSE(ec) << c.at << " " << body;
    EXPECT_EQ(parsed.at("image").as_string(), upload.image) << c.at;
  }
}

// Without a stored user the run sends nothing, writes no line and leaves the screenshot row in
// place.
TEST_F(UploadTest, WithoutAStoredUserNothingIsSent) {
  add_session("s-closed", 1000, 2000, false);
  add_screenshot("s-closed");
  ScriptServer server;
  service(server.base_url()).upload_pending_items();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(diagnostics_->lines().empty());
  EXPECT_EQ(screenshots(), 1);
}

TEST_F(UploadTest, DeliversSessionsAndScreenshotsAndMarksThem) {
  seed();
  ScriptServer server;
  // Whatever the server puts in the body of the bulk answer is not read; the status alone counts
  // as success.
  server.reply(std::string("POST ") + kSessions, 201, R"({"ignored":true})");
  server.reply(std::string("POST ") + kShots, 201);
  service(server.base_url()).upload_pending_items();

  auto bulk = server.requests_to(kSessions);
  ASSERT_EQ(bulk.size(), 1u);
  // The bearer token is the access token of the stored user.
  EXPECT_EQ(bulk[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(bulk[0].header("Content-Type"), "application/json");
  const std::string ts = std::to_string(kNow);
  // One array holds both pending sessions in the order they were added. Each object has sorted
  // keys and its own activity logs nested inside it.
  EXPECT_EQ(bulk[0].body,
            R"([{"activityLogs":[{"appName":"vim","timestamp":)" + ts +
                R"(,"url":null,"windowTitle":"title"},{"appName":"term","timestamp":)" + ts +
                R"(,"url":null,"windowTitle":"title"}],"deductedSeconds":1,"endTime":2000,)"
                R"("idleSeconds":3,"isActive":false,"keyboardEvents":0,"mouseEvents":42,)"
                R"("projectId":"p-1","startTime":1000,"uuid":"s-closed"},)"
                R"({"activityLogs":[{"appName":"ide","timestamp":)" +
                ts +
                R"(,"url":null,"windowTitle":"title"}],"deductedSeconds":1,"endTime":null,)"
                R"("idleSeconds":3,"isActive":true,"keyboardEvents":0,"mouseEvents":42,)"
                R"("projectId":"p-1","startTime":3000,"uuid":"s-active"}])");

  auto shots = server.requests_to(kShots);
  ASSERT_EQ(shots.size(), 2u);
  // Screenshots may go out side by side, so their order at the server is not fixed; the bodies are
  // sorted before being compared.
  std::vector<std::string> bodies = {shots[0].body, shots[1].body};
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies[0], R"({"fileExt":"webp","image":"QUFB","projectId":"p-1",)"
                       R"("sessionUuid":"s-closed","timestamp":)" +
                           ts + "}");
  EXPECT_EQ(shots[0].header("Authorization"), "Bearer access-1");

  auto out = out_texts();
  // Checking the size before indexing keeps out[2] in range; the exact count of seven is checked
  // after the loop.
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(out[0], "Monitor: Syncing 2 sessions...");
  EXPECT_EQ(out[1], "Monitor: Bulk session sync success.");
  EXPECT_EQ(out[2], "Monitor: Uploading 2 screenshots individually...");
  // The per-screenshot lines can interleave, so only their presence is checked. The numbers 1 and
  // 2 are the row ids of the screenshots.
  for (const char* line : {"Monitor: Uploading screenshot 1 for session s-closed",
                           "Monitor: Uploading screenshot 2 for session s-active",
                           "Monitor: Upload success for 1", "Monitor: Upload success for 2"}) {
    EXPECT_NE(std::find(out.begin(), out.end(), line), out.end()) << line;
  }
  EXPECT_EQ(out.size(), 7u);

  // The closed session is done and lost its samples; the running one stays pending with its own.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid = 's-closed' AND status = 'done'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid = 's-active' AND status = 'pending'"),
            1);
  // Only the running session's log is left, because the two logs of the closed session go when it
  // is marked done.
  EXPECT_EQ(logs(), 1);
  EXPECT_EQ(screenshots(), 0);
}

// A queue kept over weeks offline goes out in bulks a server takes; each accepted bulk is
// marked, and one that fails keeps the rest for the next run.
TEST_F(UploadTest, LongQueueGoesOutInBoundedBulks) {
  // 250 sessions are queued. The counts below put kSessionsPerBulk at 100: the first bulk of 100
  // succeeds and the second gets 503, leaving 100 done and 150 pending. The second run then sends
  // 100 and 50 in two more bulks, for four requests in all.
  store_user(user());
  for (int i = 0; i < 250; ++i) {
    add_session("s-" + std::to_string(i), 1000 + i, 2000 + i, false);
  }
  ScriptServer server;
  int answered = 0;
  server.on(std::string("POST ") + kSessions,
            [&answered](const httplib::Request&, httplib::Response& res) {
              // The counter is kept across both runs, so only the second bulk ever sent is
              // refused.
              res.status = ++answered == 2 ? 503 : 200;  // the second bulk fails
            });
  service(server.base_url()).upload_pending_items();
  auto bulk = server.requests_to(kSessions);
  ASSERT_EQ(bulk.size(), 2u) << "no bulk is sent after one failed";
  EXPECT_EQ(boost::json::parse(bulk[0].body).as_array().size(), sync::kSessionsPerBulk);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 150);

  service(server.base_url()).upload_pending_items();
  EXPECT_EQ(server.requests_to(kSessions).size(), 4u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
}

// With no pending sessions no bulk is sent. A 401 on a screenshot starts no refresh: that row
// stays and the other one is deleted.
TEST_F(UploadTest, OnlyScreenshotsPendingAndOneAnswered401) {
  store_user(user());
  add_screenshot("s-bad");
  add_screenshot("s-good");
  ScriptServer server;
  server.on(std::string("POST ") + kShots, [](const httplib::Request& req, httplib::Response& res) {
    // The answer depends on which session uuid the body names.
    res.status = req.body.find("s-bad") != std::string::npos ? 401 : 200;
  });
  service(server.base_url()).upload_pending_items();

  EXPECT_TRUE(server.requests_to(kSessions).empty());
  EXPECT_TRUE(server.requests_to(kRefresh).empty());
  EXPECT_TRUE(has_line(err_line("Monitor: Upload failed for 1. Status: 401 Unauthorized")));
  EXPECT_TRUE(has_line(out_line("Monitor: Upload success for 2")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots WHERE session_uuid = 's-bad'"), 1);
  EXPECT_EQ(screenshots(), 1);
}

// A failed bulk leaves all sessions and their three logs in place, asks for no refresh and still
// lets both screenshots go out and be deleted.
TEST_F(UploadTest, BulkFailureStillSendsScreenshots) {
  seed();
  ScriptServer server;
  server.reply(std::string("POST ") + kSessions, 500);
  server.reply(std::string("POST ") + kShots, 200);
  service(server.base_url()).upload_pending_items();
  EXPECT_TRUE(
      has_line(err_line("Monitor: Bulk session sync failed. Status: 500 Internal Server Error")));
  EXPECT_TRUE(server.requests_to(kRefresh).empty());
  EXPECT_EQ(pending_sessions(), 2);
  EXPECT_EQ(logs(), 3);
  EXPECT_EQ(screenshots(), 0);
}

// One refresh scenario: the stored refresh token, what the refresh route and the retried bulk
// answer, and the expected outcome.
struct RefreshCase {
  const char* name;
  std::optional<std::string> stored_refresh;
  int refresh_status;
  std::string refresh_body;
  int retry_status;
  // Expected:
  std::vector<std::string> lines_after_401;
  // Bearer token expected on the retried bulk and on the screenshot post.
  std::string screenshot_token;
  // Access token expected in the store after the run.
  std::string stored_access;
  std::optional<std::string> stored_refresh_after;
  bool retried;
  bool sessions_delivered;
};

TEST_F(UploadTest, TokenRefreshAfter401) {
  // A missing refresh token in the answer leaves the stored one as it was. An empty answer means
  // no retry, the old token and the session kept pending. A retry answered 401 gets no second
  // refresh and no further line.
  const RefreshCase cases[] = {
      {"both tokens",
       "refresh-1",
       200,
       R"({"access":{"token":"access-2"},"refresh":{"token":"refresh-2"}})",
       200,
       {"Monitor: Token refreshed successfully.",
        "Monitor: Bulk session sync success (after refresh)."},
       "access-2",
       "access-2",
       "refresh-2",
       true,
       true},
      {"top-level token only, no refresh token stored",
       std::nullopt,
       201,
       R"({"token":"top"})",
       201,
       {"Monitor: Token refreshed successfully.",
        "Monitor: Bulk session sync success (after refresh)."},
       "top",
       "top",
       std::nullopt,
       true,
       true},
      {"access.token a number",
       "refresh-1",
       200,
       R"({"access":{"token":5},"token":"top"})",
       200,
       {"Monitor: Token refreshed successfully.",
        "Monitor: Bulk session sync success (after refresh)."},
       "top",
       "top",
       "refresh-1",
       true,
       true},
      {"empty body",
       "refresh-1",
       200,
       "",
       200,
       {},
       "access-1",
       "access-1",
       "refresh-1",
       false,
       false},
      {"retry answered 401",
       "refresh-1",
       200,
       R"({"token":"access-2"})",
       401,
       {"Monitor: Token refreshed successfully."},
       "access-2",
       "access-2",
       "refresh-1",
       true,
       false},
  };
  // Each case starts from empty tables and cleared lines, with a new server, so ids and request
  // lists belong to that case alone.
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sessions");
    exec("DELETE FROM activity_logs");
    exec("DELETE FROM pending_screenshots");
    diagnostics_->clear();
    store_user(user(c.stored_refresh));
    add_session("s-closed", 1000, 2000, false);
    add_screenshot("s-closed");
    // With a single row, the selected id is that row's id, which the expected lines include.
    const std::string id = std::to_string(count("SELECT id FROM pending_screenshots"));

    ScriptServer server;
    std::atomic<int> bulk_calls{0};
    int retry_status = c.retry_status;
    server.on(std::string("POST ") + kSessions,
              [&bulk_calls, retry_status](const httplib::Request&, httplib::Response& res) {
                // The first bulk is always answered 401 and any later one gets the case's retry
                // status. The counter is atomic because the handler runs on the server's thread.
                res.status = bulk_calls++ == 0 ? 401 : retry_status;
              });
    server.reply(std::string("POST ") + kRefresh, c.refresh_status, c.refresh_body);
    server.reply(std::string("POST ") + kShots, 200);
    service(server.base_url()).upload_pending_items();

    auto refresh = server.requests_to(kRefresh);
    // Exactly one refresh per run, even when the retry is refused again.
    ASSERT_EQ(refresh.size(), 1u);
    // With a stored refresh token, the refresh posts it in a JSON body and sends no Authorization.
    // Without one, it sends the old access token as bearer, with an empty body and no
    // Content-Type.
    if (c.stored_refresh) {
      EXPECT_FALSE(refresh[0].has_header("Authorization"));
      EXPECT_EQ(refresh[0].body, R"({"refreshToken":")" + *c.stored_refresh + R"("})");
      EXPECT_EQ(refresh[0].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(refresh[0].header("Authorization"), "Bearer access-1");
      EXPECT_TRUE(refresh[0].body.empty());
      EXPECT_FALSE(refresh[0].has_header("Content-Type"));
    }

    auto bulk = server.requests_to(kSessions);
    ASSERT_EQ(bulk.size(), c.retried ? 2u : 1u);
    if (c.retried) {
      EXPECT_EQ(bulk[1].header("Authorization"), "Bearer " + c.screenshot_token);
      // The retry resends the same bulk body unchanged, only with the new token.
      EXPECT_EQ(bulk[1].body, bulk[0].body);
    }

    std::vector<std::string> expected = {"Monitor: Syncing 1 sessions...",
                                         "Monitor: 401 Unauthorized. Attempting token refresh..."};
    expected.insert(expected.end(), c.lines_after_401.begin(), c.lines_after_401.end());
    expected.push_back("Monitor: Uploading 1 screenshots individually...");
    expected.push_back("Monitor: Uploading screenshot " + id + " for session s-closed");
    expected.push_back("Monitor: Upload success for " + id);
    // The whole sequence is fixed: the screenshot step starts only after the session step, retry
    // included, is over.
    EXPECT_EQ(diagnostics_->texts(), expected);

    auto shots = server.requests_to(kShots);
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].header("Authorization"), "Bearer " + c.screenshot_token);

    auto stored = stored_user();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->token, c.stored_access);
    EXPECT_EQ(stored->refresh_token, c.stored_refresh_after);
    EXPECT_EQ(pending_sessions(), c.sessions_delivered ? 0 : 1);
    // None of these outcomes signs the user out.
    EXPECT_TRUE(shell_.emitted().empty());
  }
}

TEST_F(UploadTest, RefusedRefreshSignsOutAndKeepsPendingWork) {
  // A refresh answered 400, 401 or 403 signs the user out, whatever token its body holds.
  for (int status : {400, 401, 403}) {
    SCOPED_TRACE(status);
    exec("DELETE FROM sessions");
    exec("DELETE FROM activity_logs");
    exec("DELETE FROM pending_screenshots");
    diagnostics_->clear();
    seed();
    ScriptServer server;
    server.reply(std::string("POST ") + kSessions, 401);
    server.reply(std::string("POST ") + kRefresh, status, R"({"token":"ignored"})");
    server.reply(std::string("POST ") + kShots, 200);
    service(server.base_url()).upload_pending_items();

    EXPECT_EQ(diagnostics_->texts(),
              (std::vector<std::string>{"Monitor: Syncing 2 sessions...",
                                        "Monitor: 401 Unauthorized. Attempting token refresh...",
                                        "Monitor: Token refresh failed. Logging out."}));
    // After a sign-out the screenshot step is skipped and the bulk is not retried.
    EXPECT_TRUE(server.requests_to(kShots).empty());
    EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
    EXPECT_FALSE(stored_user().has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 0);
    // Pending sessions survive the sign-out (the running one is closed); done ones go.
    EXPECT_EQ(pending_sessions(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE is_active = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 0);
    EXPECT_EQ(logs(), 3);
    EXPECT_EQ(screenshots(), 2);
  }
  // Events accumulate over the three loop turns: one logout-user per refused status, each with a
  // null payload.
  auto emitted = shell_.emitted();
  ASSERT_EQ(emitted.size(), 3u);
  for (const auto& e : emitted) {
    EXPECT_EQ(e.event, "logout-user");
    EXPECT_TRUE(e.payload.is_null());
  }
}

// While the key store does not answer, the stored tokens are sealed: a run sends nothing (the
// sealed text would be refused and the refresh with it would sign the user out) and keeps
// everything. Once the key is back, the next run delivers with the real token.
TEST_F(UploadTest, SealedTokensWaitAndTheUserStaysSignedIn) {
  seed();
  ScriptServer server;
  server.on(std::string("POST ") + kSessions,
            [](const httplib::Request& req, httplib::Response& res) {
              // Only the real stored token is accepted; anything else is answered 401, which would
              // lead to a refresh and, with 401 on the refresh, to a sign-out.
              res.status = req.get_header_value("Authorization") == "Bearer access-1" ? 201 : 401;
            });
  server.reply(std::string("POST ") + kRefresh, 401);
  server.reply(std::string("POST ") + kShots, 201);
  server.reply("GET /v1/client/sessions/today", 401);

  protector_.key_out_of_reach = true;
  service(server.base_url()).upload_pending_items();
  // The fetch of today's sessions is held back in the same way: no request reaches any route.
  service(server.base_url()).fetch_today_sessions();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(diagnostics_->lines().empty());
  EXPECT_TRUE(shell_.emitted().empty());
  EXPECT_EQ(pending_sessions(), 2);
  EXPECT_EQ(screenshots(), 2);

  protector_.key_out_of_reach = false;
  ASSERT_TRUE(stored_user().has_value());
  EXPECT_EQ(stored_user()->token, "access-1");
  // The same store, now readable, gives the real token, so the bulk succeeds at once with no
  // refresh.
  service(server.base_url()).upload_pending_items();
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
  EXPECT_TRUE(server.requests_to(kRefresh).empty());
  EXPECT_EQ(pending_sessions(), 1);  // the running one stays pending
  EXPECT_EQ(screenshots(), 0);
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(UploadTest, RefreshThatGetsNoAnswerKeepsTheOldTokenAndSendsNoRetry) {
  // No refresh token is stored, so the refresh would go out with the old access token as bearer.
  store_user(user(std::nullopt));
  add_session("s-closed", 1000, 2000, false);
  add_screenshot("s-closed");
  ScriptServer server;
  server.reply(std::string("POST ") + kSessions, 401);
  server.hold(std::string("POST ") + kRefresh);  // stalls past the low-speed time-out
  server.reply(std::string("POST ") + kShots, 200);
  service(server.base_url()).upload_pending_items();

  // The failed refresh is reported on the normal stream, not as an error line.
  EXPECT_TRUE(has_line(out_line("Monitor: Token refresh request failed.")));
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
  auto shots = server.requests_to(kShots);
  ASSERT_EQ(shots.size(), 1u);
  // With no new token the screenshots go out under the old one, and the session stays pending for
  // a later run.
  EXPECT_EQ(shots[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(pending_sessions(), 1);
  EXPECT_EQ(screenshots(), 0);
  EXPECT_EQ(stored_user()->token, "access-1");
  EXPECT_TRUE(shell_.emitted().empty());
}

TEST_F(UploadTest, UnreachableServerFailsEveryRequest) {
  seed();
  std::string url;
  {
    // The server is destroyed when the block ends, so its URL then refuses connections.
    ScriptServer gone;
    url = gone.base_url();
  }
  service(url).upload_pending_items();
  auto lines = diagnostics_->lines();
  // Counts lines on the given stream that start with the prefix; rfind at position 0 acts as a
  // starts-with test.
  auto starts_with = [&](const std::string& prefix, bool is_err) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.is_err == is_err && l.text.rfind(prefix, 0) == 0;
    });
  };
  // One error line for the bulk and one for each screenshot id, with nothing marked or deleted.
  EXPECT_EQ(starts_with("Monitor: Session bulk request error: ", true), 1);
  EXPECT_EQ(starts_with("Monitor: Request error for 1: ", true), 1);
  EXPECT_EQ(starts_with("Monitor: Request error for 2: ", true), 1);
  EXPECT_EQ(pending_sessions(), 2);
  EXPECT_EQ(screenshots(), 2);
}

TEST_F(UploadTest, ServerThatNeverAnswersEndsTheRunByTheTimeout) {
  seed();
  // Screenshots are removed so that the held bulk is the only request that can stall the run.
  exec("DELETE FROM pending_screenshots");
  ScriptServer server;
  server.hold(std::string("POST ") + kSessions);
  auto started = std::chrono::steady_clock::now();
  service(server.base_url()).upload_pending_items();
  // libcurl averages the speed over its last 5 s, so a stall right after sending the body is
  // seen about 5 s later than one on a request without a body. The server holds the request
  // for 60 s: an end within 30 s is the time-out's doing, with room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_GE(server.in_flight(), 1);  // given up while the server still held it
  auto lines = diagnostics_->lines();
  // The first line is the "Syncing" line and the second is the error from the given-up bulk.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text.rfind("Monitor: Session bulk request error: ", 0), 0u) << lines[1].text;
  EXPECT_EQ(pending_sessions(), 2);
}

TEST_F(UploadTest, ManyScreenshotsShareAFewConnections) {
  store_user(user());
  // Thirty screenshots are queued, enough to show whether the uploads are limited to a small
  // number of connections.
  for (int i = 0; i < 30; ++i) add_screenshot("s-" + std::to_string(i));
  ScriptServer server;
  // An answer waits until a second request has come while it is open: side by side, that
  // happens at once; one at a time, never, and the first answer goes after 10 s so that the
  // run ends (and fails below). Order, not timing: no sleep decides whether they overlap.
  std::mutex mutex;
  std::condition_variable overlap;
  bool overlapped = false;
  server.on(std::string("POST ") + kShots, [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // The count includes this request, so two means that another one is open at the same time.
    if (server.in_flight() >= 2) overlapped = true;
    overlap.notify_all();
    overlap.wait_for(lock, std::chrono::seconds(10), [&] { return overlapped; });
    // Once set, later requests pass at once, so a run that sends one at a time ends after the
    // first ten-second wait instead of thirty of them.
    overlapped = true;
    res.status = 200;
  });
  // Time-outs far above the wait, so that no request is given up while it waits for its peer.
  HttpSettings patient = short_timeouts();
  patient.low_speed_time = std::chrono::seconds(60);
  service(server.base_url(), patient).upload_pending_items();
  EXPECT_EQ(server.requests_to(kShots).size(), 30u);
  // At most six uploads are ever open at the same time.
  EXPECT_LE(server.max_in_flight(), 6);
  EXPECT_GE(server.max_in_flight(), 2);  // they do go out side by side
  EXPECT_EQ(screenshots(), 0);
}

// A row that cannot be read (here: an image stored as a blob) is passed over wherever it
// stands, also when a whole batch and more holds nothing else; every readable row goes out.
TEST_F(UploadTest, UnreadableScreenshotRowsNeverHoldBackTheQueue) {
  struct Case {
    const char* name;
    std::vector<bool> readable;  // the queue in id order
  };
  // Forty unreadable rows, which the comment above counts as more than a batch.
  const std::vector<bool> bad(40, false);
  auto join = [](std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"more than a batch of bad rows first", join(bad, {true, true, true})},
      {"bad rows between good ones", join(join({true}, bad), join({true}, bad))},
      {"bad rows last", join({true, true}, bad)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM pending_screenshots");
    store_user(user());
    for (bool readable : c.readable) {
      add_screenshot("s-1", readable ? "R09PRA==" : "QkFE");
    }
    // Casting the marked images to BLOB makes those rows unreadable as text, while the readable
    // rows keep text images.
    exec(
        "UPDATE pending_screenshots SET image_data = CAST(image_data AS BLOB) "
        "WHERE image_data = 'QkFE'");
    const auto good = std::count(c.readable.begin(), c.readable.end(), true);
    ScriptServer server;
    server.reply(std::string("POST ") + kShots, 201);
    service(server.base_url()).upload_pending_items();
    EXPECT_EQ(static_cast<std::int64_t>(server.requests_to(kShots).size()), good);
    // No text row is left: every readable image went out and was deleted, whatever its position.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_screenshots WHERE typeof(image_data) = 'text'"),
              0);
    // What remains is exactly the unreadable rows.
    EXPECT_EQ(screenshots(), static_cast<std::int64_t>(c.readable.size()) - good);
  }
}

// The server accepted the items but the store refuses to mark them (read-only, full, held):
// one line says so, the next runs do not send them again, and once the store takes writes
// again they are marked without being sent.
TEST_F(UploadTest, DeliveredWorkThatCannotBeMarkedIsNotSentAgain) {
  seed();
  // Makes any status update on sessions abort with a read-only error.
  exec(
      "CREATE TRIGGER refuse_marking BEFORE UPDATE OF status ON sessions "
      "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");
  // Makes any delete from pending_screenshots abort in the same way.
  exec(
      "CREATE TRIGGER refuse_deleting BEFORE DELETE ON pending_screenshots "
      "BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly database'); END");
  ScriptServer server;
  server.reply(std::string("POST ") + kSessions, 201);
  server.reply(std::string("POST ") + kShots, 201);
  SyncService sync = service(server.base_url());
  // Lists the session uuids in the given bulk, in the order they were sent.
  auto uuids_sent = [&](std::size_t bulk) {
    std::vector<std::string> uuids;
    const boost::json::value sent = boost::json::parse(server.requests_to(kSessions).at(bulk).body);
    for (const auto& session : sent.as_array()) uuids.emplace_back(session.at("uuid").as_string());
    return uuids;
  };
  auto error_lines = [&] {
    std::vector<std::string> errors;
    for (const auto& l : diagnostics_->lines()) {
      if (l.is_err) errors.push_back(l.text);
    }
    return errors;
  };

  sync.upload_pending_items();
  // Both sessions and both screenshots reach the server even though none can be marked afterwards.
  EXPECT_EQ(uuids_sent(0), (std::vector<std::string>{"s-closed", "s-active"}));
  EXPECT_EQ(server.requests_to(kShots).size(), 2u);
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(error_lines()[0],
            "Monitor: Could not mark delivered items as uploaded: attempt to write a readonly "
            "database. They are not sent again; each upload retries the marking.");
  // Nothing could be marked, so the store still counts everything as pending.
  EXPECT_EQ(pending_sessions(), 2);
  EXPECT_EQ(screenshots(), 2);

  // Still refused: only the running session, which every run sends, goes out; no new line.
  sync.upload_pending_items();
  // The closed session is remembered as delivered and left out; the running one, sent by every
  // run, still goes out.
  EXPECT_EQ(uuids_sent(1), (std::vector<std::string>{"s-active"}));
  EXPECT_EQ(server.requests_to(kShots).size(), 2u);
  // The refused marking is reported only once, not on every run.
  EXPECT_EQ(error_lines().size(), 1u);

  // Writable again: the next run marks what was delivered before it reads.
  exec("DROP TRIGGER refuse_marking");
  exec("DROP TRIGGER refuse_deleting");
  // This run marks the items delivered earlier before reading the queue, and says so on the normal
  // stream.
  sync.upload_pending_items();
  EXPECT_EQ(uuids_sent(2), (std::vector<std::string>{"s-active"}));
  EXPECT_EQ(server.requests_to(kShots).size(), 2u);
  EXPECT_TRUE(has_line(out_line("Monitor: Delivered items marked as uploaded again.")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid = 's-closed' AND status = 'done'"), 1);
  EXPECT_EQ(screenshots(), 0);
  // The closed session's logs go once it is marked done, leaving only the running session's log.
  EXPECT_EQ(logs(), 1);
  EXPECT_EQ(error_lines().size(), 1u);
}

}  // namespace
}  // namespace pellwick::sync::testing
