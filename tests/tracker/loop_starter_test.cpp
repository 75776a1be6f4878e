// The capture and activity loops get their threads through one starter: each kind keeps its own
// thread name, wake-up and "alive" flag, and the two kinds never hold each other back.
#include "tracker/loop_starter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/monitor_fakes.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/activity_loop.h"
#include "tracker/capture_loop.h"

namespace pellwick::testing {
namespace {

struct KindCase {
  std::string name;
  void (*start)(const tracker::LoopContext&, std::shared_ptr<tracker::MonitorPlatform>);
  std::atomic<bool> MonitorFlags::*alive;
  std::atomic<bool> MonitorFlags::*other;
  std::string thread_name;
  std::int64_t wake_ms;
  std::vector<std::string> lines;  // of one life that sees the timer stopped at its first wake
  friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

class LoopStarterTest : public TrackerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LoopStarterTest, OneThreadPerKindWithItsOwnWakeAndFlag) {
  const KindCase& c = GetParam();
  MonitorFlags& flags = *state_.monitor;
  FakePlatform fake;
  auto platform = fake.make();
  FakeClock clock(kNoon);
  const tracker::LoopContext context{state_, clock, app_->outages.sample};

  // The other kind's thread is alive: this kind starts all the same, once.
  flags.*c.other = true;
  flags.running = true;
  c.start(context, platform);
  c.start(context, platform);
  EXPECT_EQ(fake.work->thread_names(), std::vector<std::string>{c.thread_name});
  EXPECT_TRUE(flags.*c.alive);
  EXPECT_TRUE(flags.*c.other);

  // The thread's life: the timer stopped before its first wake-up.
  flags.running = false;
  RecordedLines recorded;
  fake.work->threads[0].body();
  EXPECT_EQ(clock.sleeps(), 1);
  EXPECT_EQ(clock.now_ms(), kNoon + c.wake_ms);
  EXPECT_EQ(split_lines(recorded.out_text()), c.lines);
  EXPECT_FALSE(flags.*c.alive);
  EXPECT_TRUE(flags.*c.other) << "a loop's end cleared the other kind's flag";

  // Its flag cleared, the next start makes a thread again.
  flags.running = true;
  c.start(context, platform);
  EXPECT_EQ(fake.work->threads.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoopStarterTest,
                         ::testing::Values(KindCase{"capture",
                                                    tracker::start_capture_loop,
                                                    &MonitorFlags::capture_running,
                                                    &MonitorFlags::activity_running,
                                                    "capture loop",
                                                    tracker::kCaptureWakeMs,
                                                    {"Monitor: Starting Capture Loop",
                                                     "Monitor: Stopping Capture Loop (Inactive)"}},
                                           KindCase{
                                               "activity",
                                               tracker::start_activity_loop,
                                               &MonitorFlags::activity_running,
                                               &MonitorFlags::capture_running,
                                               "activity loop",
                                               tracker::kActivityWakeMs,
                                               {"Activity: Starting Activity Loop",
                                                "Activity: Stopping Activity Loop (Inactive)"}}),
                         CaseName());

}  // namespace
}  // namespace pellwick::testing
