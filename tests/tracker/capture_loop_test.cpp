// The capture schedule, the loop's life and restart, and the capture task's rules.
#include "tracker/capture_loop.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <thread>

#include "common/base64.h"
#include "support/monitor_fakes.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"

namespace pellwick::testing {
namespace {

class CaptureLoopTest : public TrackerTest {
 protected:
  MonitorFlags& flags() { return *state_.monitor; }

  // The wake-ups (ms after the start) at which a capture was posted, over `wakes` wake-ups of
  // `interval_ms` each.
  std::vector<std::int64_t> capture_wakes(int wakes, std::int64_t interval_ms) {
    auto platform = fake_.make();
    tracker::CaptureLoop loop(capture_context(), flags(), platform);
    flags().running = true;
    std::vector<std::int64_t> at;
    RecordedLines recorded;
    loop.begin(kNoon);
    for (int i = 1; i <= wakes; ++i) {
      // A capture that fires draws the next deadline.
      const std::size_t draws_before = fake_.ranges.size();
      EXPECT_TRUE(loop.step(kNoon + i * interval_ms));
      if (fake_.ranges.size() != draws_before) at.push_back(i * interval_ms);
    }
    const auto lines = split_lines(recorded.out_text());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Monitor: Time to capture screenshot"),
              static_cast<long>(at.size()));
    return at;
  }

  std::vector<PendingScreenshot> screenshots() {
    auto d = db();
    auto rows = store::get_pending_screenshots(d);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<PendingScreenshot>{};
  }

  FakePlatform fake_;
};

TEST_F(CaptureLoopTest, FirstCaptureAtTheWakeUpAfterTheFirstDraw) {
  struct Case {
    std::uint64_t draw;
    std::int64_t wake_ms;
  };
  for (const Case& c : {Case{20, 20'000}, Case{21, 30'000}, Case{59, 60'000}}) {
    fake_ = FakePlatform{};
    fake_.draws = {c.draw, 119};
    const auto at = capture_wakes(7, 10'000);
    ASSERT_FALSE(at.empty()) << c.draw;
    EXPECT_EQ(at.front(), c.wake_ms) << c.draw;
    EXPECT_EQ(fake_.ranges.front(), (std::pair<std::uint64_t, std::uint64_t>{20, 60}));
  }
}

TEST_F(CaptureLoopTest, LaterCapturesCountFromTheReadingThatFired) {
  // Passes take 200 ms, so wake-ups drift: 10.2 s, 20.4 s, ...
  fake_.draws = {21, 60, 119};
  const auto at = capture_wakes(21, 10'200);
  // Due at 21 s: the 30.6 s wake-up fires (reading 30 s), so the next is due at 90 s, not 81 s:
  // the 91.8 s wake-up (reading 91 s); then due at 210 s: the 214.2 s wake-up.
  EXPECT_EQ(at, (std::vector<std::int64_t>{30'600, 91'800, 214'200}));
  ASSERT_EQ(fake_.ranges.size(), 4u);
  EXPECT_EQ(fake_.ranges[1], (std::pair<std::uint64_t, std::uint64_t>{60, 120}));
}

TEST_F(CaptureLoopTest, StopsAtTheNextWakeUpAndRidesOutAQuickRestart) {
  FakeClock clock(kNoon);
  const tracker::LoopContext context{state_, clock, app_->outages.screenshot};
  auto platform = fake_.make();
  flags().running = true;
  flags().capture_running = true;
  clock.on_sleep = [&](int sleeps) {
    if (sleeps == 3) {  // stop and start again within one sleep: the loop never notices
      flags().running = false;
      flags().running = true;
      tracker::start_capture_loop(context, platform);
    }
    if (sleeps == 9) flags().running = false;
  };
  RecordedLines recorded;
  tracker::run_capture_loop(context, platform);
  const auto lines = split_lines(recorded.out_text());
  EXPECT_EQ(clock.sleeps(), 9);
  EXPECT_TRUE(fake_.work->threads.empty()) << "a second loop was started";
  EXPECT_FALSE(flags().capture_running);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Monitor: Starting Capture Loop"), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Monitor: Stopping Capture Loop (Inactive)");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Monitor: Time to capture screenshot"), 2);
}

TEST_F(CaptureLoopTest, StartsOneLoopAndTakesOverAStartThatCameWhileEnding) {
  auto platform = fake_.make();
  tracker::start_capture_loop(capture_context(), platform);
  tracker::start_capture_loop(capture_context(), platform);
  EXPECT_EQ(fake_.work->threads.size(), 1u);

  // The loop saw `running` false; before it cleared its flag the timer started again, and that
  // start found the flag set. The ending loop must carry on.
  flags().running = true;
  EXPECT_TRUE(tracker::claim_back(flags().capture_running, flags().running));
  EXPECT_TRUE(flags().capture_running);
  flags().running = false;
  EXPECT_FALSE(tracker::claim_back(flags().capture_running, flags().running));
  EXPECT_FALSE(flags().capture_running);
  tracker::start_capture_loop(capture_context(), platform);
  EXPECT_EQ(fake_.work->threads.size(), 2u);
}

TEST_F(CaptureLoopTest, CaptureNeedsUserProjectAndActiveSession) {
  FakeCapture capture(fake_.screen);
  auto attempt = [&] {
    RecordedLines lines;
    tracker::store_screenshot(capture_context(), capture);
    return lines.out_text() + lines.err_text();
  };
  EXPECT_EQ(attempt(), "");  // no user
  store_user(user(std::nullopt));
  EXPECT_EQ(attempt(), "");  // no current project
  store_user(user("p1"));
  EXPECT_EQ(attempt(), "");  // no active session
  EXPECT_TRUE(screenshots().empty());

  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  EXPECT_EQ(attempt(), "Monitor: Screenshot saved.\n");
  const auto rows = screenshots();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].session_uuid, sessions().back().uuid);
  EXPECT_EQ(rows[0].project_id, "p1");
  EXPECT_EQ(rows[0].timestamp, kNoon);
  const auto bytes = base64_decode(rows[0].image_data);
  ASSERT_TRUE(bytes.has_value());
  int width = 0;
  int height = 0;
  ASSERT_NE(WebPGetInfo(bytes->data(), bytes->size(), &width, &height), 0);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 450);
}

TEST_F(CaptureLoopTest, NoMonitorIsReportedAndStoresNothing) {
  store_user(user());
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  FakeCapture capture(make_error("No monitor found"));
  RecordedLines lines;
  tracker::store_screenshot(capture_context(), capture);
  EXPECT_EQ(lines.out_text(), "");
  EXPECT_EQ(lines.err_text(), "Monitor: Capture failed: No monitor found\n");
  EXPECT_TRUE(screenshots().empty());
}

TEST_F(CaptureLoopTest, CapturesAndStoresOnTheLoopThreadWithOneSourcePerLoop) {
  store_user(user("p1"));
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  auto platform = fake_.make();
  std::vector<std::thread::id> made_on;
  auto make_fake = platform->make_screen_capture;
  platform->make_screen_capture = [&] {
    made_on.push_back(std::this_thread::get_id());
    return make_fake();
  };
  flags().running = true;
  RecordedLines lines;
  // Two loops one after the other, each on a thread of its own as the loop runs, each taking
  // two screenshots.
  std::vector<std::thread::id> loop_threads;
  for (int loop_index = 0; loop_index < 2; ++loop_index) {
    std::thread thread([&] {
      tracker::CaptureLoop loop(capture_context(), flags(), platform);
      loop.begin(kNoon);
      EXPECT_TRUE(loop.step(kNoon + 20'000));
      EXPECT_TRUE(loop.step(kNoon + 80'000));
    });
    loop_threads.push_back(thread.get_id());
    thread.join();
  }
  // Stored by the steps themselves: nothing waits for the main thread.
  EXPECT_EQ(screenshots().size(), 4u);
  EXPECT_EQ(made_on, loop_threads);
  const auto out = split_lines(lines.out_text());
  EXPECT_EQ(std::count(out.begin(), out.end(), "Monitor: Screenshot saved."), 4);
  EXPECT_EQ(lines.err_text(), "");
}

}  // namespace
}  // namespace pellwick::testing
