// What the Wayland idle source makes of the compositor's reports, fed to the real idle watcher
// with a fake clock: slots with input are counted, a pause is measured once input returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>

#include "platform/linux/idle_source_wayland.h"
#include "platform/linux/idle_source_x11.h"
#include "state/app_state.h"
#include "support/fakes.h"
#include "tracker/idle_watcher.h"

namespace pellwick::platform {
namespace {

enum class Report { kIdled, kResumed };

// Thrown by a wait after the last report: the watcher would sleep for good.
struct ScriptSpent {};

// The source's logic over a script of reports, each due at a moment of the fake clock: a
// reading takes in the reports due by then; a wait with nothing to report moves the clock to
// the next report, as the compositor's message would wake the real source.
class ScriptedReports final : public IdleSource {
 public:
  explicit ScriptedReports(testing::FakeClock& clock) : clock_(clock) {}
  void at(std::int64_t ms, Report report) { script_.push_back({ms, report}); }

  std::optional<std::uint32_t> last_input_tick() override {
    deliver_due();
    return ticker_.update(state_.take_for_reading(), static_cast<std::uint64_t>(clock_.now_ms()));
  }
  void wait_for_input() override {
    for (;;) {
      deliver_due();
      if (state_.take_for_wait()) return;
      if (script_.empty()) throw ScriptSpent{};
      clock_.set(std::max(clock_.now_ms(), script_.front().ms));
    }
  }

 private:
  void deliver_due() {
    while (!script_.empty() && script_.front().ms <= clock_.now_ms()) {
      script_.front().report == Report::kIdled ? state_.idled() : state_.resumed();
      script_.pop_front();
    }
  }
  struct Due {
    std::int64_t ms;
    Report report;
  };
  testing::FakeClock& clock_;
  std::deque<Due> script_;
  IdleReportState state_;
  InputEventTicker ticker_;
};

constexpr std::int64_t kStart = 1'700'000'000'000;

struct WatcherRun {
  std::uint64_t counted = 0;
  std::vector<std::uint64_t> gaps;
};

// Steps the watcher from kStart with the timer running until it waits after the last report.
WatcherRun run_watcher(ScriptedReports& source, testing::FakeClock& clock) {
  MonitorFlags flags(static_cast<std::uint64_t>(kStart / 1000));
  flags.running = true;
  tracker::IdleWatcher watcher(flags);
  WatcherRun run;
  try {
    for (;;) {
      if (auto gap = watcher.step(source, clock)) run.gaps.push_back(*gap);
    }
  } catch (const ScriptSpent&) {
  }
  run.counted = flags.input_count.load();
  return run;
}

TEST(IdleReportsFedToTheWatcher, ContinuousInputCountsEverySlot) {
  testing::FakeClock clock(kStart);
  ScriptedReports source(clock);
  // The compositor said idle before the start; input then runs for ten seconds without a
  // pause of one slot, so the only reports are "resumed" and, at its end, "idled".
  source.at(kStart - 5'000, Report::kIdled);
  source.at(kStart + 1'050, Report::kResumed);
  source.at(kStart + 11'050 + 100, Report::kIdled);
  const WatcherRun run = run_watcher(source, clock);
  EXPECT_GE(run.counted, 100u);  // each of the 100 slots of input
  EXPECT_LE(run.counted, 102u);  // and at most the slots where the reports arrive
  EXPECT_TRUE(run.gaps.empty());
}

TEST(IdleReportsFedToTheWatcher, KeyPressShorterThanASlotIsCountedOnce) {
  testing::FakeClock clock(kStart);
  ScriptedReports source(clock);
  source.at(kStart - 5'000, Report::kIdled);
  source.at(kStart + 2'030, Report::kResumed);
  source.at(kStart + 2'130, Report::kIdled);  // within the next slot
  const WatcherRun run = run_watcher(source, clock);
  EXPECT_GE(run.counted, 1u);
  EXPECT_LE(run.counted, 2u);
  EXPECT_TRUE(run.gaps.empty());
}

TEST(IdleReportsFedToTheWatcher, PauseIsMeasuredOnceWhenInputReturns) {
  testing::FakeClock clock(kStart);
  ScriptedReports source(clock);
  source.at(kStart - 5'000, Report::kIdled);
  source.at(kStart + 10'000, Report::kResumed);
  source.at(kStart + 10'100, Report::kIdled);
  // Six minutes and 35 seconds without input, then work again.
  source.at(kStart + 405'100, Report::kResumed);
  source.at(kStart + 406'100, Report::kIdled);
  const WatcherRun run = run_watcher(source, clock);
  ASSERT_EQ(run.gaps.size(), 1u);
  EXPECT_EQ(run.gaps[0], 395u);  // from the last slot with input (second 10) to second 405
}

TEST(IdleReportsFedToTheWatcher, ShortPausesAreNoIdle) {
  testing::FakeClock clock(kStart);
  ScriptedReports source(clock);
  source.at(kStart - 5'000, Report::kIdled);
  for (std::int64_t minute = 0; minute < 20; ++minute) {
    source.at(kStart + minute * 290'000 + 1'000, Report::kResumed);
    source.at(kStart + minute * 290'000 + 1'500, Report::kIdled);
  }
  const WatcherRun run = run_watcher(source, clock);
  EXPECT_TRUE(run.gaps.empty());
  EXPECT_GE(run.counted, 20u * 5);
}

}  // namespace
}  // namespace pellwick::platform
