// The idle watcher's polls and the idle-gap cycle: event, stopped timer, idle window, prompt.
#include "tracker/idle_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_owner.h"
#include "support/eventually.h"
#include "support/monitor_fakes.h"
#include "support/tracker_fixture.h"
#include "tracker/timer_control.h"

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
  ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  ASSERT_TRUE(flags().running);
  poll(1);

  clock_.advance(299'000);
  EXPECT_EQ(poll(2), std::nullopt);
  clock_.advance(300'000);
  const auto gap = poll(3);
  ASSERT_EQ(gap, 300u);

  tracker::notify_idle_gap(shell_, *gap);
  const auto detected = shell_.emitted("internal:idle_gap_detected");
  ASSERT_EQ(detected.size(), 1u);
  const auto delivered = tracker::idle_gap_from_payload(detected[0].payload);
  ASSERT_EQ(delivered, 300u);

  tracker::on_idle_gap_detected(app_->timer(), *delivered);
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
  tracker::on_idle_gap_detected(app_->timer(), 420);
  shell_.run_posted();
  EXPECT_FALSE(flags().running);
  ASSERT_EQ(shell_.emitted("idle_ended").size(), 1u);
  EXPECT_TRUE(called("focus:idle"));
  EXPECT_EQ(app_->session.idle_gap.end_ms, kNoon);
  EXPECT_EQ(app_->session.idle_gap.secs, 420);

  // The timer stopped (or the account signed out) after the pause was seen: no prompt.
  shell_.clear_emitted();
  tracker::on_idle_gap_detected(app_->timer(), 600);
  shell_.run_posted();
  EXPECT_TRUE(shell_.emitted("idle_ended").empty());
  EXPECT_EQ(app_->session.idle_gap.secs, 420);

  FakeShell bare;  // no window `idle`
  tracker::show_idle_window(bare, 420);
  EXPECT_TRUE(bare.emitted().empty());
  EXPECT_TRUE(bare.calls().empty());
}

// Input events at scripted moments of the fake clock. wait_for_input behaves as a thread
// blocked on the event stream: it returns when an event is due that no wait or reading has
// seen, else it wakes at the next event (the clock jumps there), or earlier without input when
// a spurious wake-up is scripted. A reading takes every event up to now; the tick moves with
// each reading that took any.
class FakeInputEvents final : public platform::IdleSource {
 public:
  FakeInputEvents(FakeClock& clock, std::vector<std::int64_t> times)
      : clock_(clock), times_(std::move(times)) {}

  std::optional<std::uint32_t> last_input_tick() override {
    ++reads;
    const std::size_t due = due_count();
    if (due > read_) ++tick_;
    read_ = due;
    seen_ = std::max(seen_, due);
    return tick_;
  }

  void wait_for_input() override {
    ++waits;
    if (due_count() > seen_) {
      seen_ = due_count();
      return;
    }
    if (spurious_wakeups > 0) {
      --spurious_wakeups;
      clock_.advance(37);
      return;
    }
    ASSERT_LT(seen_, times_.size()) << "the watcher would block for good";
    clock_.set(times_[seen_]);
    seen_ = due_count();
  }

  int spurious_wakeups = 0;
  int reads = 0;
  int waits = 0;

 private:
  std::size_t due_count() const {
    std::size_t n = 0;
    while (n < times_.size() && times_[n] <= clock_.now_ms()) ++n;
    return n;
  }

  FakeClock& clock_;
  std::vector<std::int64_t> times_;
  std::size_t read_ = 0;  // events taken by readings
  std::size_t seen_ = 0;  // events seen by a wait or a reading
  std::uint32_t tick_ = 1;
};

struct EventCase {
  const char* name;
  std::vector<std::int64_t> offsets;  // event moments after kNoon, ms
  int spurious_wakeups;
  std::int64_t until;     // steps run while the clock is before kNoon + until
  std::uint64_t counted;  // input_count afterwards
  int reads;              // polls that read the source, the first (reference) one included
};

std::vector<std::int64_t> every(std::int64_t from, std::int64_t to, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::int64_t t = from; t < to; t += step) out.push_back(t);
  return out;
}

// Every 100-ms slot that saw input is counted once at its end, and only those: the watcher
// neither loses steady input nor counts wake-ups without input, and between inputs it waits
// instead of polling.
TEST_F(IdleWatcherTest, EventSourceCountsEverySlotWithInputAndNothingElse) {
  const EventCase cases[] = {
      // A mouse moving steadily for 10 s (an event every 8 ms): all 99 slots after the first.
      {"steady motion", every(1, 10'000, 8), 0, 10'000, 99, 100},
      // 150 and 199 share a slot; 201 is the next one; 5,000 lies on a slot's end.
      {"sparse input", {150, 199, 201, 5'000, 5'050, 5'051}, 0, 5'100, 4, 5},
      // Wake-ups without input (other X events) read the source but count nothing.
      {"wake-ups without input", {150, 2'000}, 3, 2'000, 2, 5},
      // Ten minutes without input cost one wait, not six thousand polls.
      {"long pause", {50, 600'000}, 0, 600'000, 1, 2},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.set(kNoon);
    flags().input_count = 0;
    flags().running = true;
    flags().last_input_secs = static_cast<std::uint64_t>(kNoon / 1000);
    std::vector<std::int64_t> times;
    for (std::int64_t o : c.offsets) times.push_back(kNoon + o);
    FakeInputEvents events(clock_, times);
    events.spurious_wakeups = c.spurious_wakeups;
    tracker::IdleWatcher watcher(flags());
    while (clock_.now_ms() < kNoon + c.until) watcher.step(events, clock_);
    EXPECT_EQ(flags().input_count, c.counted);
    EXPECT_EQ(events.reads, c.reads);
  }
}

// The five-minute rule holds with an event source: the input after the pause reports the gap,
// measured from the previous input.
TEST_F(IdleWatcherTest, EventSourceReportsAGapAfterFiveMinutes) {
  flags().running = true;
  flags().last_input_secs = static_cast<std::uint64_t>(kNoon / 1000);
  FakeInputEvents events(clock_, {kNoon + 1'000, kNoon + 301'000});
  tracker::IdleWatcher watcher(flags());
  EXPECT_EQ(watcher.step(events, clock_), std::nullopt);  // reference reading at +100 ms
  EXPECT_EQ(watcher.step(events, clock_), std::nullopt);  // the input at +1 s
  EXPECT_EQ(watcher.step(events, clock_), 300u);
  EXPECT_EQ(flags().input_count, 2u);
}

// Before its first reading the watcher sleeps until the timer starts (a session that never
// starts it costs no wake-ups), then takes the reference reading at the next slot, without
// input. Once it has a reading it waits for input also while the timer is stopped: input then
// wakes it once and counts nothing, and the first input after a start is counted and measured
// from the start.
TEST_F(IdleWatcherTest, StoppedTimerWaitsForInputOnceAReadingExists) {
  FakeInputEvents events(clock_, {kNoon + 2'000, kNoon + 3'000, kNoon + 500'000});
  tracker::IdleWatcher watcher(flags());
  std::atomic<bool> returned_while_stopped{false};
  std::thread pass([&] {
    watcher.step(events, clock_);
    returned_while_stopped = !flags().running.load();
  });
  // As start_timer does it: set, then wake the waiters.
  flags().running = true;
  flags().wake_idle_watcher();
  pass.join();
  EXPECT_FALSE(returned_while_stopped) << "a pass before the first start must wait for it";
  EXPECT_EQ(clock_.now_ms(), kNoon + 100);  // the reference reading at the next slot
  EXPECT_EQ(events.reads, 1);
  EXPECT_EQ(events.waits, 0);

  flags().running = false;
  watcher.step(events, clock_);  // sleeps until the input at +2 s
  watcher.step(events, clock_);  // and the one at +3 s
  EXPECT_EQ(events.waits, 2);
  EXPECT_EQ(events.reads, 1);
  EXPECT_EQ(flags().input_count, 0u);

  // A start (as start_timer leaves the flags), then six minutes without input.
  flags().running = true;
  flags().last_input_secs = static_cast<std::uint64_t>((kNoon + 140'000) / 1000);
  EXPECT_EQ(watcher.step(events, clock_), 360u);
  EXPECT_EQ(flags().input_count, 1u);
  EXPECT_EQ(events.reads, 2);
}

// The watcher's thread blocks where the owner's own wake-up does not reach (waiting for the
// timer's first start, or for input from the desktop); the shut-down must still end it, so
// that the owner joins it instead of leaving it to the process's end.
TEST_F(IdleWatcherTest, ShutDownEndsTheWatcherWhereverItWaits) {
  struct Case {
    const char* name;
    bool running;  // with the timer running, the watcher takes its reading and waits for input
  };
  for (const Case& c : {Case{"before the first start", false}, Case{"waiting for input", true}}) {
    SCOPED_TRACE(c.name);
    auto watched = std::make_shared<MonitorFlags>(static_cast<std::uint64_t>(kNoon / 1000));
    watched->running = c.running;
    BlockingIdleSource source;
    ThreadOwner owner;
    ASSERT_TRUE(
        owner
            .start_thread(
                "idle watcher",
                [&] { tracker::watch_idle_gaps(app_->idle_watch(), watched, source, owner); })
            .ok());
    if (c.running) {
      ASSERT_TRUE(eventually([&] { return source.waits.load() > 0; }));
    }
    EXPECT_EQ(owner.shutdown(std::chrono::milliseconds(kEventuallyLimit)),
              std::vector<std::string>{});
    EXPECT_EQ(owner.live_threads(), 0u);
    EXPECT_TRUE(watched->closing.load());
  }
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
