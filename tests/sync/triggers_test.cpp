#include "sync_test_support.h"

namespace pellwick::sync::testing {
namespace {

constexpr const char* kSessions = "/v1/client/sessions";

class TriggersTest : public SyncFixture {
 protected:
  void seed() {
    store_user(user());
    add_session("s-1", 1000, 2000, false);
  }
};

TEST_F(TriggersTest, TriggersWriteTheirLinesFirst) {
  ScriptServer server;
  SyncService sync = service(server.base_url());
  UploadHandle handle = sync.spawn_pending_upload();
  sync.spawn_daily_session_sync();
  EXPECT_TRUE(handle.wait_for(std::chrono::seconds(10)));
  sync.wait_for_tasks();
  // No user: both runs end after reading the database, silently.
  EXPECT_EQ(diagnostics_->texts(),
            (std::vector<std::string>{"Monitor: Time to upload pending items",
                                      "Monitor: Syncing daily sessions from server..."}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TriggersTest, TimerStepSleepsTheIntervalThenStartsARun) {
  seed();
  ScriptServer server;
  server.reply(std::string("POST ") + kSessions, 200);
  SyncService sync = service(server.base_url());
  const std::int64_t before = clock_.now_ms();
  UploadHandle run = sync.upload_loop_step();
  EXPECT_EQ(clock_.now_ms() - before, 180'000);
  EXPECT_TRUE(run.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(diagnostics_->texts().front(), "Monitor: Time to upload pending items");
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
}

// The upload timer sleeps on the program's clock, whose sleep ends when the owner shuts down:
// a stop during the sleep ends the loop without another line or run.
TEST_F(TriggersTest, UploadTimerEndsWhenTheOwnerStops) {
  pellwick::testing::FakeWorkOwner work;
  work_ = &work;
  SyncService sync = service(ScriptServer().base_url());
  clock_.on_sleep = [&](int sleeps) {
    if (sleeps == 2) work.stop_now = true;
  };
  sync.run_upload_loop();  // returns
  EXPECT_EQ(clock_.sleeps(), 2);
  EXPECT_EQ(diagnostics_->texts(),
            std::vector<std::string>{"Monitor: Time to upload pending items"});
  ASSERT_EQ(work.thread_names(), std::vector<std::string>{"sync task"});
  work.threads.front().body();  // the one run: no user, it ends after reading the database
  EXPECT_EQ(sync.runs_waiting(), 0);
}

TEST_F(TriggersTest, RunsNeverOverlapAndAWaitingRunAbsorbsTheTimer) {
  seed();
  ScriptServer server;
  server.hold(std::string("POST ") + kSessions);
  SyncService sync = service(server.base_url());

  UploadHandle first = sync.spawn_pending_upload();
  // Wait until the first run's bulk request is at the server.
  ASSERT_TRUE(eventually([&] { return server.in_flight() != 0; }));
  ASSERT_EQ(server.in_flight(), 1);
  UploadHandle second = sync.spawn_pending_upload();
  UploadHandle timer = sync.upload_loop_step();  // finds `second` waiting: dropped
  EXPECT_TRUE(timer.wait_for(std::chrono::milliseconds(0)));
  // Once `second` is held behind the first run, it has neither ended nor sent anything.
  ASSERT_TRUE(eventually([&] { return sync.runs_waiting() == 1; }));
  EXPECT_FALSE(second.wait_for(std::chrono::milliseconds(0)));
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);

  server.release();
  EXPECT_TRUE(first.wait_for(std::chrono::seconds(10)));
  EXPECT_TRUE(second.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(server.max_in_flight(), 1);
  // The second run read the rows afresh after the first had marked them.
  EXPECT_EQ(server.requests_to(kSessions).size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'done'"), 1);
  auto texts = diagnostics_->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Monitor: Time to upload pending items"), 3);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Monitor: Syncing 1 sessions..."), 1);
}

TEST_F(TriggersTest, UploadAndQuitExitsOnlyAfterItsRun) {
  seed();
  ScriptServer server;
  server.hold(std::string("POST ") + kSessions);
  SyncService sync = service(server.base_url());

  UploadHandle earlier = sync.spawn_pending_upload();
  ASSERT_TRUE(eventually([&] { return server.in_flight() != 0; }));
  add_session("s-2", 5000, 6000, false);  // recorded after the earlier run read the rows
  UploadHandle quit;
  std::atomic<bool> run_ended_at_exit{false};
  before_exit_ = [&] { run_ended_at_exit = quit.wait_for(std::chrono::milliseconds(0)); };
  quit = sync.upload_and_quit();
  // The quitting run is held behind the earlier one, and the process goes on.
  ASSERT_TRUE(eventually([&] { return sync.runs_waiting() == 1; }));
  EXPECT_TRUE(exit_codes().empty());

  server.release();
  EXPECT_TRUE(quit.wait_for(std::chrono::seconds(10)));
  sync.wait_for_tasks();
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(run_ended_at_exit);
  // The quitting run started after the earlier one and delivered what that one had not read.
  auto bulk = server.requests_to(kSessions);
  ASSERT_EQ(bulk.size(), 2u);
  EXPECT_NE(bulk[1].body.find("s-2"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE status = 'pending'"), 0);
}

TEST_F(TriggersTest, UploadAndQuitWithNothingToDoExitsAtOnce) {
  ScriptServer server;
  SyncService sync = service(server.base_url());
  sync.upload_and_quit().wait();
  sync.wait_for_tasks();
  EXPECT_EQ(exit_codes(), std::vector<int>{0});
  EXPECT_TRUE(server.requests().empty());
}

// A service without one of the dependencies its tasks use is refused as a value, never by an
// exception through the caller.
TEST_F(TriggersTest, MissingDependencyIsRefusedAsAnError) {
  struct Case {
    const char* name;
    std::function<void(SyncDeps&)> remove;
  };
  const std::vector<Case> cases = {
      {"state", [](SyncDeps& d) { d.state.reset(); }},
      {"shell", [](SyncDeps& d) { d.shell = nullptr; }},
      {"protector", [](SyncDeps& d) { d.protector = nullptr; }},
      {"clock", [](SyncDeps& d) { d.clock = nullptr; }},
      {"diagnostics", [](SyncDeps& d) { d.diagnostics.reset(); }},
      {"work", [](SyncDeps& d) { d.work = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncDeps deps;
    deps.state = state_;
    deps.shell = &shell_;
    deps.protector = &protector_;
    deps.clock = &clock_;
    deps.diagnostics = diagnostics_;
    pellwick::testing::StarterOwner owner;
    deps.work = &owner;
    ASSERT_TRUE(SyncService::create(deps).ok());
    c.remove(deps);
    Result<SyncService> made = SyncService::create(deps);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "SyncService needs state, shell, protector, clock, diagnostics, work");
  }
}

}  // namespace
}  // namespace pellwick::sync::testing
