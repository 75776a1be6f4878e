#include "common/thread_start.h"
#include "sync/task_runner.h"
#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kSessions = "/v1/client/sessions";
constexpr const char* kRefused = "failed to spawn thread: Resource temporarily unavailable";

// Refuses the first `failures` thread starts, as a system out of threads would, then starts
// threads for real. Copies share the count.
struct FailingStarter {
  std::shared_ptr<std::atomic<int>> failures;
  Status operator()(std::function<void()> body) const {
    if (failures->fetch_sub(1) > 0) return make_error(kRefused);  // `body` dies unrun here
    return start_thread(std::move(body));
  }
};

FailingStarter failing(int n) { return FailingStarter{std::make_shared<std::atomic<int>>(n)}; }

TEST(TaskRunnerTest, ThreadThatDoesNotStartLeavesNoCountRaised) {
  TaskRunner runner(failing(1));
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  std::atomic<bool> ran{false};
  Status started = runner.spawn([captured = std::move(captured), &ran] { ran = true; });
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kRefused);
  EXPECT_FALSE(ran.load());
  EXPECT_TRUE(watch.expired());  // what the task held was released at once
  EXPECT_EQ(runner.live_tasks(), 0u);
  runner.wait_idle();  // returns at once

  // The runner goes on working.
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  ASSERT_TRUE(runner.spawn([open] { open.wait(); }).ok());
  EXPECT_EQ(runner.live_tasks(), 1u);
  gate.set_value();
  runner.wait_idle();
  EXPECT_EQ(runner.live_tasks(), 0u);
}

using ThreadStartTest = SyncFixture;

TEST_F(ThreadStartTest, UploadRunThatDoesNotStartDoesNotBlockLaterRuns) {
  store_user(user());
  add_session("s-1", 1000, 2000, false);
  ScriptServer server;
  server.reply(std::string("POST ") + kSessions, 200);
  start_thread_ = failing(1);
  SyncService sync = service(server.base_url());

  UploadHandle refused = sync.spawn_pending_upload();
  EXPECT_TRUE(refused.wait_for(std::chrono::milliseconds(0)));  // reports its end at once
  EXPECT_EQ(diagnostics_->lines(), (std::vector{out_line("Monitor: Time to upload pending items"),
                                                err_line(std::string("Monitor: ") + kRefused)}));
  sync.wait_for_tasks();  // does not hang on the run that never began

  // The next timer run is not taken for one already waiting: it runs and delivers.
  UploadHandle timer = sync.upload_loop_step();
  EXPECT_TRUE(timer.wait_for(seconds(20)));
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
  sync.wait_for_tasks();
}

TEST_F(ThreadStartTest, FetchThatDoesNotStartWritesOneLine) {
  store_user(user());
  ScriptServer server;
  start_thread_ = failing(1);
  SyncService sync = service(server.base_url());
  sync.spawn_daily_session_sync();
  sync.wait_for_tasks();
  EXPECT_EQ(diagnostics_->lines(),
            (std::vector{out_line("Monitor: Syncing daily sessions from server..."),
                         err_line(std::string("Monitor: ") + kRefused)}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ThreadStartTest, UploadTimerThatDoesNotStartIsReported) {
  ScriptServer server;
  start_thread_ = failing(1);
  Status started = service(server.base_url()).start_upload_loop();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), kRefused);
}

// Neither the run nor the task that waits for it can start: the process still ends, at once,
// with the closing line, and nothing is lost.
TEST_F(ThreadStartTest, UploadAndQuitWithoutThreadsStillEnds) {
  store_user(user());
  add_session("s-1", 1000, 2000, false);
  add_screenshot("s-1");
  ScriptServer server;
  start_thread_ = failing(3);  // the run, the waiting task, the count
  SyncService sync = service(server.base_url());
  (void)sync.upload_and_quit();
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  auto texts = diagnostics_->texts();
  EXPECT_EQ(texts.back(), "Monitor: Quitting; 2 items wait for the next upload.");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("Monitor: ") + kRefused), 2);
  sync.wait_for_tasks();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 1);
}

}  // namespace
}  // namespace pellwick::sync::testing
