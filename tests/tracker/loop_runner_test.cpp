#include "tracker/loop_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/fake_work_owner.h"
#include "support/fakes.h"

namespace pellwick::testing {
namespace {

constexpr std::int64_t kStart = 1'000'000;
constexpr std::int64_t kWake = 10'000;

// Writes what the runner asks of it; steps give true while the timer runs. At its first end it
// starts the timer again when told to, as a start that comes while the loop ends.
class ScriptedLoop final : public tracker::LoopSteps {
 public:
  ScriptedLoop(std::atomic<bool>& running, bool restart_at_first_end)
      : running_(running), restart_(restart_at_first_end) {}
  void begin(std::int64_t now_ms) override {
    calls.push_back("begin@" + std::to_string(now_ms - kStart));
  }
  bool step(std::int64_t now_ms) override {
    calls.push_back("step@" + std::to_string(now_ms - kStart));
    return running_.load();
  }
  void end() override {
    calls.push_back("end");
    if (restart_) running_ = true;
    restart_ = false;
  }
  std::vector<std::string> calls;

 private:
  std::atomic<bool>& running_;
  bool restart_;
};

struct Case {
  const char* name;
  // What happens during the given sleep (1-based), with the timer flag, the loop flag and the
  // owner in hand.
  std::function<void(int sleep, std::atomic<bool>& running, std::atomic<bool>& alive,
                     FakeWorkOwner& work)>
      during_sleep;
  std::vector<std::string> calls;
  bool restart_at_first_end = false;
};

class LoopRunnerTest : public ::testing::TestWithParam<Case> {};

TEST_P(LoopRunnerTest, DrivesBeginStepsEndAndTheHandOver) {
  const Case& c = GetParam();
  FakeClock clock(kStart);
  FakeWorkOwner work;
  std::atomic<bool> running{true};
  std::atomic<bool> alive{true};  // set by the start that made the thread
  clock.on_sleep = [&](int sleeps) { c.during_sleep(sleeps, running, alive, work); };
  ScriptedLoop loop(running, c.restart_at_first_end);
  tracker::run_loop(loop, tracker::LoopDrive{clock, kWake, alive, running, work});
  EXPECT_EQ(loop.calls, c.calls);
  EXPECT_FALSE(alive.load()) << "the flag stays set after the thread ended";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopRunnerTest,
    ::testing::Values(
        Case{"TimerStopsLoopEndsAtTheNextWakeUp",
             [](int sleep, auto& running, auto&, auto&) {
               if (sleep == 2) running = false;
             },
             {"begin@0", "step@10000", "step@20000", "end"}},
        // A stop and a start within one sleep: the loop never sees the stop.
        Case{"QuickRestartIsRiddenOut",
             [](int sleep, auto& running, auto&, auto&) {
               if (sleep == 1) running = false, running = true;
               if (sleep == 3) running = false;
             },
             {"begin@0", "step@10000", "step@20000", "step@30000", "end"}},
        // The timer started again after the loop's last look at it but before the loop let go
        // of its flag: that start found the flag set and made no thread, so this one goes on.
        Case{"StartWhileEndingIsTakenOver",
             [](int sleep, auto& running, auto&, auto&) {
               if (sleep == 1 || sleep == 2) running = false;
             },
             {"begin@0", "step@10000", "end", "begin@10000", "step@20000", "end"},
             true},
        // The same hand-over during the shut-down ends the thread all the same.
        Case{"NoTakeOverOnceShuttingDown",
             [](int sleep, auto& running, auto&, auto& work) {
               if (sleep == 1) running = false, work.stop_now = true;
             },
             {"begin@0", "end"},
             true},
        Case{"ShutdownEndsTheLoopAtOnceWithoutAStep",
             [](int sleep, auto&, auto&, auto& work) {
               if (sleep == 2) work.stop_now = true;
             },
             {"begin@0", "step@10000", "end"}}),
    CaseName());

// The hand-over itself: the ending loop takes its flag back only while the timer runs and no
// other loop holds it.
TEST(LoopRunner, ClaimBack) {
  struct Row {
    bool running;
    bool expected;
  };
  for (const Row row : {Row{true, true}, Row{false, false}}) {
    std::atomic<bool> running{row.running};
    std::atomic<bool> alive{true};
    EXPECT_EQ(tracker::claim_back(alive, running), row.expected) << row.running;
    EXPECT_EQ(alive.load(), row.expected) << row.running;
  }
}

}  // namespace
}  // namespace pellwick::testing
