#include <cstdio>

#include "raw_server.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kSessions = "/v1/client/sessions";
constexpr const char* kToday = "/v1/client/sessions/today";

// The deadlines under test are a few seconds; every other time-out that could end a request to
// these servers (the low-speed abort, the ordinary limits of a run in progress) is 60 s. An end
// within this bound is therefore the deadlines' doing, and the bound leaves a loaded machine many
// times the seconds the deadlines take. The times measured are printed.
constexpr seconds kEndedByTheDeadlines{30};

void print_took(const char* what, SteadyClock::duration took) {
  std::printf("%s after %lld ms\n", what,
              static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()));
}

// The low-speed abort is left at its real value (60 s), so only a total deadline can end a
// request to these servers within a test.
HttpSettings slow_abort_only() {
  HttpSettings http;
  http.connect_timeout = milliseconds(2000);
  return http;
}

class DeadlineTest : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    limits_.fetch = milliseconds(1500);
    limits_.refresh = milliseconds(1500);
    limits_.bulk_upload = milliseconds(1500);
    limits_.screenshot = milliseconds(1500);
    limits_.quit_requests = milliseconds(1500);
    limits_.quit_wait = milliseconds(2000);
    limits_.quit_total = milliseconds(4000);  // leaves the count of waiting items ample time
  }
  void seed() {
    store_user(user());
    add_session("s-1", 1000, 2000, false);
    add_session("s-2", 3000, std::nullopt, true);
    add_log("s-1", "vim");
    add_screenshot("s-1");
    add_screenshot("s-2");
  }
  std::int64_t pending_sessions() {
    return count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'");
  }
  std::int64_t screenshots() { return count("SELECT COUNT(*) FROM pending_screenshots"); }
  bool exited_within(milliseconds limit) {
    return eventually([this] { return !exit_codes().empty(); }, limit);
  }
  std::vector<std::string> lines_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& t : diagnostics_->texts()) {
      if (t.rfind(prefix, 0) == 0) out.push_back(t);
    }
    return out;
  }
};

struct SlowServer {
  const char* name;
  RawServer::Serve serve;
};

const SlowServer kSlowServers[] = {
    {"silent", &silent},
    {"trickling its answer at 2 B/s", &trickle_whole_reply},
};

TEST_F(DeadlineTest, UploadRunEndsByTheDeadlineAndTheNextRunIsNotBlocked) {
  for (const SlowServer& slow : kSlowServers) {
    SCOPED_TRACE(slow.name);
    exec("DELETE FROM sessions");
    exec("DELETE FROM pending_screenshots");
    diagnostics_->clear();
    seed();
    RawServer server(slow.serve);
    SyncService sync = service(server.base_url(), slow_abort_only());

    const auto started = SteadyClock::now();
    UploadHandle first = sync.spawn_pending_upload();
    UploadHandle second = sync.spawn_pending_upload();
    // Bulk upload, then both screenshots side by side: two deadlines.
    EXPECT_TRUE(first.wait_for(kEndedByTheDeadlines));
    print_took("the first run ended", SteadyClock::now() - started);
    EXPECT_TRUE(second.wait_for(kEndedByTheDeadlines));
    EXPECT_EQ(server.requests_to(std::string("POST ") + kSessions), 2);

    EXPECT_EQ(lines_starting("Monitor: Session bulk request error: ").size(), 2u);
    EXPECT_EQ(lines_starting("Monitor: Request error for ").size(), 4u);
    EXPECT_EQ(pending_sessions(), 2);
    EXPECT_EQ(screenshots(), 2);
  }
}

TEST_F(DeadlineTest, FetchEndsByTheDeadline) {
  const SlowServer servers[] = {
      {"silent", &silent},
      {"trickling its answer at 2 B/s", &trickle_whole_reply},
      {"trickling the body after a 200 head", &trickle_after_headers},
  };
  store_user(user());
  for (const SlowServer& slow : servers) {
    SCOPED_TRACE(slow.name);
    diagnostics_->clear();
    RawServer server(slow.serve);
    SyncService sync = service(server.base_url(), slow_abort_only());
    const auto started = SteadyClock::now();
    sync.fetch_today_sessions();
    const auto took = SteadyClock::now() - started;
    print_took("the fetch ended", took);
    EXPECT_LT(took, kEndedByTheDeadlines);
    EXPECT_EQ(server.requests_to(std::string("GET ") + kToday), 1);
    // A head that never arrived is a failed request; a body cut short merges nothing quietly.
    auto lines = diagnostics_->lines();
    EXPECT_LE(lines.size(), 1u);
    for (const auto& line : lines) {
      EXPECT_TRUE(line.is_err);
      EXPECT_EQ(line.text.rfind("Monitor: Fetch daily sessions error: ", 0), 0u) << line.text;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  }
}

TEST_F(DeadlineTest, UploadAndQuitEndsInTimeAndKeepsWhatWasNotSent) {
  for (const SlowServer& slow : kSlowServers) {
    for (bool behind_a_stuck_run : {false, true}) {
      SCOPED_TRACE(std::string(slow.name) + (behind_a_stuck_run ? ", behind a stuck run" : ""));
      exec("DELETE FROM sessions");
      exec("DELETE FROM pending_screenshots");
      diagnostics_->clear();
      {
        std::lock_guard lock(exit_mutex_);
        exit_codes_.clear();
      }
      seed();
      RawServer server(slow.serve);
      // The ordinary limits of a run are far longer than Upload & Quit may take, so that an exit
      // that waited for a run in progress to end by them would come too late.
      limits_.bulk_upload = seconds(60);
      limits_.screenshot = seconds(60);
      SyncService sync = service(server.base_url(), slow_abort_only());
      if (behind_a_stuck_run) {
        // A run already holds the run guard when the user quits, and keeps it (bulk upload
        // and screenshots, one ordinary limit each) past the whole time Upload & Quit may take.
        (void)sync.spawn_pending_upload();
        ASSERT_TRUE(
            eventually([&] { return server.requests_to(std::string("POST ") + kSessions) != 0; }));
      }
      const auto started = SteadyClock::now();
      (void)sync.upload_and_quit();
      ASSERT_TRUE(exited_within(kEndedByTheDeadlines));
      print_took("the process ended", SteadyClock::now() - started);
      EXPECT_EQ(exit_codes(), std::vector<int>{0});

      EXPECT_EQ(pending_sessions(), 2);
      EXPECT_EQ(screenshots(), 2);
      EXPECT_EQ(lines_starting("Monitor: Quitting; "),
                std::vector<std::string>{"Monitor: Quitting; 4 items wait for the next upload."});
      sync.wait_for_tasks();  // the runs left behind by the "exit" end before the next case
    }
  }
}

// A run in progress when the user quits has the ordinary time-outs, far longer than Upload &
// Quit may take. It is cut at the quit deadline too, and marks what it delivered first.
TEST_F(DeadlineTest, UploadAndQuitCutsARunInProgressWhichMarksWhatItDelivered) {
  limits_.bulk_upload = seconds(60);
  limits_.screenshot = seconds(60);
  seed();
  RawServer server([](const std::string& head, RawConnection& conn) {
    if (head.rfind(std::string("POST ") + kSessions + " ", 0) == 0) {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    conn.stay_silent();  // the screenshots hang
  });
  SyncService sync = service(server.base_url(), slow_abort_only());
  UploadHandle earlier = sync.spawn_pending_upload();
  ASSERT_TRUE(eventually([&] { return server.requests_to("POST /v1/client/screenshots") >= 2; }));
  ASSERT_EQ(server.requests_to("POST /v1/client/screenshots"), 2);

  const auto started = SteadyClock::now();
  (void)sync.upload_and_quit();
  // Ended by the quit deadlines, not by the run's ordinary 60-s limits.
  ASSERT_TRUE(exited_within(kEndedByTheDeadlines));
  print_took("the process ended", SteadyClock::now() - started);
  EXPECT_TRUE(earlier.wait_for(milliseconds(0)));
  // The closed session went out and is done; the running one and both screenshots wait.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE uuid = 's-1' AND status = 'done'"), 1);
  EXPECT_EQ(pending_sessions(), 1);
  EXPECT_EQ(screenshots(), 2);
  EXPECT_EQ(lines_starting("Monitor: Quitting; "),
            std::vector<std::string>{"Monitor: Quitting; 3 items wait for the next upload."});
}

// The real limits: whatever the server does, the process ends within 30 s of the command.
TEST_F(DeadlineTest, UploadAndQuitEndsWithin30SecondsWithTheRealLimits) {
  limits_ = RequestLimits{};
  seed();
  RawServer server(&silent);
  SyncService sync = service(server.base_url(), slow_abort_only());
  const auto started = SteadyClock::now();
  (void)sync.upload_and_quit();
  ASSERT_TRUE(exited_within(seconds(60)));
  const auto took = SteadyClock::now() - started;
  EXPECT_LE(took, seconds(30));
  // The run's requests were cut at their quit deadline, not by some shorter time-out.
  EXPECT_GE(took, limits_.quit_requests - milliseconds(500));
  EXPECT_EQ(pending_sessions(), 2);
  EXPECT_EQ(screenshots(), 2);
  EXPECT_EQ(lines_starting("Monitor: Quitting; "),
            std::vector<std::string>{"Monitor: Quitting; 4 items wait for the next upload."});
}

TEST_F(DeadlineTest, OversizedReplyIsRefusedAndNothingIsMerged) {
  limits_.today_reply_bytes = 4096;
  store_user(user());
  std::string big = "[";
  for (int i = 0; big.size() <= 4096; ++i) {
    if (i > 0) big += ",";
    big += R"({"uuid":"5d1c6a0e-0000-4000-8000-)" + std::to_string(100000000000 + i) +
           R"(","projectId":"p-1","userId":"u","organizationId":"o","startTime":1,)"
           R"("endTime":2,"isActive":false,"idleSeconds":0,"deductedSeconds":0})";
  }
  big += "]";
  ScriptServer server;
  server.reply(std::string("GET ") + kToday, 200, big);
  service(server.base_url()).fetch_today_sessions();
  EXPECT_EQ(diagnostics_->lines(),
            std::vector{err_line("Monitor: Fetch daily sessions error: reply larger than 4096 "
                                 "bytes")});
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);

  // Just under the cap it is merged.
  limits_.today_reply_bytes = big.size();
  diagnostics_->clear();
  service(server.base_url()).fetch_today_sessions();
  EXPECT_GT(count("SELECT COUNT(*) FROM sessions"), 0);
}

TEST(RequestLimitsTest, RealValues) {
  const RequestLimits limits;
  EXPECT_EQ(limits.fetch, seconds(60));
  EXPECT_EQ(limits.refresh, seconds(60));
  EXPECT_EQ(limits.bulk_upload, seconds(120));
  EXPECT_EQ(limits.screenshot, seconds(60));
  EXPECT_LE(limits.quit_requests, limits.quit_wait);
  EXPECT_LE(limits.quit_wait, limits.quit_total);
  EXPECT_EQ(limits.quit_total, seconds(30));
  EXPECT_EQ(limits.today_reply_bytes, 32u << 20);
  EXPECT_EQ(limits.reply_bytes, 1u << 20);
}

}  // namespace
}  // namespace pellwick::sync::testing
