// The idle watcher's polls and the idle-gap cycle: event, stopped timer, idle window, prompt.
#include "tracker/idle_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "monitor_fakes.h"
#include "tracker/timer_control.h"
#include "tracker_fixture.h"

namespace pellwick::testing {
namespace {

class IdleWatcherTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    watcher_ = std::make_unique<tracker::IdleWatcher>(*state_.monitor);
  }
  MonitorFlags& flags() { return *state_.monitor; }
  std::optional<std::uint64_t> poll(std::optional<std::uint32_t> tick) {
    source_.tick = tick;
    return watcher_->poll(source_, clock_);
  }
  bool called(const std::string& call) {
    const auto calls = shell_.calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  FakeIdleSource source_;
  std::unique_ptr<tracker::IdleWatcher> watcher_;
};

TEST_F(IdleWatcherTest, CountsPollsWithNewInputOnlyWhileRunning) {
  flags().last_input_secs = 7;
  EXPECT_EQ(poll(5), std::nullopt);
  EXPECT_EQ(source_.reads, 0) << "a stopped timer must not even read the tick";

  flags().running = true;
  poll(5);  // the first reading only remembers the tick
  EXPECT_EQ(flags().input_count, 0u);
  EXPECT_EQ(flags().last_input_secs, 7u);
  poll(5);
  EXPECT_EQ(flags().input_count, 0u);

  poll(6);  // however many events lie behind a changed tick, one poll counts one
  EXPECT_EQ(flags().input_count, 1u);
  EXPECT_EQ(flags().last_input_secs, static_cast<std::uint64_t>(kNoon / 1000));
  poll(std::nullopt);  // a failed reading is skipped: the tick stays remembered
  poll(6);
  EXPECT_EQ(flags().input_count, 1u);
  poll(7);
  poll(8);
  EXPECT_EQ(flags().input_count, 3u);

  flags().running = false;
  clock_.advance(3'600'000);
  poll(9);
  EXPECT_EQ(flags().input_count, 3u);
  EXPECT_EQ(flags().last_input_secs, static_cast<std::uint64_t>(kNoon / 1000));
}

TEST_F(IdleWatcherTest, GapOf300SecondsStopsTheTimerAndOpensThePrompt) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(*app_).ok());
  ASSERT_TRUE(flags().running);
  poll(1);

  clock_.advance(299'000);
  EXPECT_EQ(poll(2), std::nullopt);
  clock_.advance(300'000);
  const auto gap = poll(3);
  ASSERT_EQ(gap, 300u);

  tracker::notify_idle_gap(*app_, *gap);
  const auto detected = shell_.emitted("internal:idle_gap_detected");
  ASSERT_EQ(detected.size(), 1u);
  const auto delivered = tracker::idle_gap_from_payload(detected[0].payload);
  ASSERT_EQ(delivered, 300u);

  tracker::on_idle_gap_detected(*app_, *delivered);
  EXPECT_FALSE(flags().running);
  EXPECT_EQ(timer_active_events(), (std::vector<bool>{true, false}));
  for (const auto& s : sessions()) EXPECT_FALSE(s.is_active);
  EXPECT_TRUE(shell_.emitted("idle_ended").empty()) << "the window work runs on the main loop";

  shell_.run_posted();
  const auto calls = shell_.calls();
  const auto show = std::find(calls.begin(), calls.end(), "show:idle");
  ASSERT_NE(show, calls.end());
  EXPECT_NE(std::find(show, calls.end(), "focus:idle"), calls.end());
  const auto ended = shell_.emitted("idle_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(tracker::idle_gap_from_payload(ended[0].payload), 300u);

  // With the timer stopped the watcher is blind: no further gap however long the pause.
  clock_.advance(3'600'000);
  EXPECT_EQ(poll(4), std::nullopt);
}

TEST_F(IdleWatcherTest, ClockSetBackGivesGapZeroAndForwardCountsAsIdle) {
  flags().running = true;
  flags().last_input_secs = static_cast<std::uint64_t>(kNoon / 1000);
  poll(1);
  clock_.set(kNoon - 3'600'000);
  EXPECT_EQ(poll(2), std::nullopt);
  EXPECT_EQ(flags().last_input_secs, static_cast<std::uint64_t>(kNoon / 1000 - 3600));
  clock_.advance(300'000);
  EXPECT_EQ(poll(3), 300u);
}

TEST_F(IdleWatcherTest, PromptFollowsOnlyARunningTimerAndNeedsTheIdleWindow) {
  // Without a stored user stop_timer has nothing to stop, but the loops stop all the same.
  flags().running = true;
  tracker::on_idle_gap_detected(*app_, 420);
  shell_.run_posted();
  EXPECT_FALSE(flags().running);
  ASSERT_EQ(shell_.emitted("idle_ended").size(), 1u);
  EXPECT_TRUE(called("focus:idle"));
  EXPECT_EQ(app_->idle_gap.end_ms, kNoon);
  EXPECT_EQ(app_->idle_gap.secs, 420);

  // The timer stopped (or the account signed out) after the pause was seen: no prompt.
  shell_.clear_emitted();
  tracker::on_idle_gap_detected(*app_, 600);
  shell_.run_posted();
  EXPECT_TRUE(shell_.emitted("idle_ended").empty());
  EXPECT_EQ(app_->idle_gap.secs, 420);

  FakeShell bare;  // no window `idle`
  tracker::App app(bare, state_, clock_, protector_);
  tracker::show_idle_window(app, 420);
  EXPECT_TRUE(bare.emitted().empty());
  EXPECT_TRUE(bare.calls().empty());
}

TEST(IdleGapPayload, OnlyUnsignedWholeNumbers) {
  EXPECT_EQ(tracker::idle_gap_from_payload(boost::json::value(300)), 300u);
  EXPECT_EQ(tracker::idle_gap_from_payload(boost::json::value(std::uint64_t{1} << 63)),
            std::uint64_t{1} << 63);
  for (const boost::json::value& bad :
       {boost::json::value(-1), boost::json::value(300.0), boost::json::value("300"),
        boost::json::value(nullptr), boost::json::value(true)}) {
    EXPECT_EQ(tracker::idle_gap_from_payload(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace pellwick::testing
