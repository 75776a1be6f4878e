// Time accounting as a user lives it: work, pauses, quitting, restarting hours later, project
// changes and sign-out, through the real store, the real timer tick, idle watcher and command
// handler, with a fake clock. Each scenario asserts the seconds booked per project.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/sessions_store.h"
#include "store/store_clock.h"
#include "support/monitor_fakes.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/command_handler.h"
#include "tracker/exit_handling.h"
#include "tracker/idle_watcher.h"
#include "tracker/timer_control.h"
#include "tracker/timer_text.h"
#include "tracker/timer_tick.h"

namespace pellwick::testing {
namespace {

enum class Do {
  kStart,    // start_timer from the page
  kWork,     // `secs` seconds with input at every poll
  kAway,     // `secs` seconds without input
  kDiscard,  // answer the idle prompt
  kKeep,
  kSwitch,   // choose project `arg` in the list
  kStop,     // stop_timer from the page
  kQuit,     // Quit from the tray (nothing pending holds the exit)
  kCrash,    // the process dies: nothing runs
  kRestart,  // `secs` seconds later the program starts again
  kSignOut,  // the page's logout
  kSignIn,   // the page stores the user again
};
struct Step {
  Step(Do w, std::int64_t s = 0, std::string a = {}) : what(w), secs(s), arg(std::move(a)) {}
  Do what;
  std::int64_t secs;
  std::string arg;
};
struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::map<std::string, std::int64_t> booked;  // seconds per project at the end
  bool prompted = false;                       // the idle prompt came up
};

class BookedTimeTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    boot();
  }
  // A fresh process on the same data: new shared state, new App, stale sessions closed.
  void boot() {
    state_.monitor = std::make_shared<MonitorFlags>(static_cast<std::uint64_t>(kNoon / 1000));
    app_ = std::make_unique<tracker::App>(shell_, state_, clock_, protector_, port_);
    store::close_stale_sessions(db_path_);
    watcher_ = std::make_unique<tracker::IdleWatcher>(*state_.monitor);
    tick_state_ = {};
  }

  void command(const std::string& name, const std::string& args = "{}") {
    auto responder = std::make_shared<FakeResponder>();
    shell::CommandCall call{name, boost::json::parse(args), "main", responder};
    ASSERT_TRUE(tracker::invoke_handler(app_->commands(), call));
    ASSERT_TRUE(responder->wait());
    ASSERT_FALSE(responder->rejected()) << name << ": " << *responder->rejected();
  }

  // `secs` seconds of the program's life: the watcher polls every 100 ms (input at the last
  // poll of each second, when `input`, so that work ends on a whole second). The timer tick, which
  // runs every second in the program, runs here every kTickEvery seconds and at the end of the
  // stretch: drawing the tray image each second would make the suite slow, and the heartbeat then
  // lands at the stretch's end.
  void live(std::int64_t secs, bool input) {
    for (std::int64_t s = 1; s <= secs; ++s) {
      for (int i = 0; i < 10; ++i) {
        clock_.advance(100);
        if (input && i == 9) source_.tick = *source_.tick + 1;
        if (auto gap = watcher_->poll(source_, clock_)) {
          last_gap_ = static_cast<std::int64_t>(*gap);
          tracker::on_idle_gap_detected(app_->timer(), *gap);
          shell_.run_posted();
        }
      }
      if (s % kTickEvery == 0 || s == secs) (void)tracker::timer_tick(app_->tick(), tick_state_);
    }
  }
  static constexpr std::int64_t kTickEvery = 60;

  void run(const Step& step) {
    switch (step.what) {
      case Do::kStart:
        return command("start_timer");
      case Do::kWork:
        return live(step.secs, true);
      case Do::kAway:
        return live(step.secs, false);
      case Do::kDiscard:
      case Do::kKeep:
        return command("process_idle_choice",
                       R"({"idleTime":)" + std::to_string(last_gap_) + R"(,"keep":)" +
                           (step.what == Do::kKeep ? "true" : "false") + "}");
      case Do::kSwitch:
        return command("set_current_project", R"({"projectId":")" + step.arg + "\"}");
      case Do::kStop:
        return command("stop_timer");
      case Do::kQuit: {
        shell::ExitRequest request;
        tracker::on_exit_request(app_->timer(), request);
        ASSERT_FALSE(request.prevent);
        return;
      }
      case Do::kCrash:
        return;
      case Do::kRestart:
        clock_.advance(step.secs * 1000);
        return boot();
      case Do::kSignOut:
        return command("logout");
      case Do::kSignIn:
        return store_user(user());
    }
  }

  // Seconds booked per project: each closed session's whole seconds less what was discarded.
  std::map<std::string, std::int64_t> booked() {
    std::map<std::string, std::int64_t> out;
    for (const SessionRecord& s : sessions()) {
      EXPECT_FALSE(s.is_active) << "a scenario ends with the timer stopped";
      out[s.project_id] +=
          (s.end_time.value_or(s.start_time) - s.start_time) / 1000 - s.deducted_seconds;
    }
    return out;
  }

  FakeIdleSource source_;
  std::unique_ptr<tracker::IdleWatcher> watcher_;
  tracker::TickState tick_state_;
  std::int64_t last_gap_ = 0;
};

TEST_F(BookedTimeTest, ScenariosBookExactlyTheTimeWorked) {
  const std::int64_t h = 3600, m = 60;
  // The second of input that ends a pause is where it was noticed: it counts as work only when
  // the pause is kept.
  const Scenario scenarios[] = {
      {"quit from the tray, restart 15 h later",
       {{Do::kStart}, {Do::kWork, 5 * m}, {Do::kQuit}, {Do::kRestart, 15 * h}},
       {{"p1", 5 * m}}},
      {"killed while running, restart 15 h later",
       {{Do::kStart}, {Do::kWork, 5 * m}, {Do::kCrash}, {Do::kRestart, 15 * h}},
       {{"p1", 5 * m}}},
      {"switch project while running, then stop",
       {{Do::kStart}, {Do::kWork, 10 * m}, {Do::kSwitch, 0, "p2"}, {Do::kWork, 3 * m}, {Do::kStop}},
       {{"p1", 10 * m}, {"p2", 3 * m}}},
      {"30-minute pause across roll-overs, discarded",
       {{Do::kStart},
        {Do::kWork, 7 * m},
        {Do::kAway, 30 * m},
        {Do::kWork, 1},
        {Do::kDiscard},
        {Do::kWork, 2 * m},
        {Do::kStop}},
       {{"p1", 9 * m}},
       true},
      {"30-minute pause across roll-overs, kept",
       {{Do::kStart},
        {Do::kWork, 7 * m},
        {Do::kAway, 30 * m},
        {Do::kWork, 1},
        {Do::kKeep},
        {Do::kWork, 2 * m},
        {Do::kStop}},
       {{"p1", 39 * m + 1}},
       true},
      {"pause discarded after choosing another project in the prompt",
       {{Do::kStart},
        {Do::kWork, 7 * m},
        {Do::kAway, 30 * m},
        {Do::kWork, 1},
        {Do::kSwitch, 0, "p2"},
        {Do::kDiscard},
        {Do::kWork, m},
        {Do::kStop}},
       {{"p1", 7 * m}, {"p2", m}},
       true},
      {"sign out while running, sign in, stay away",
       {{Do::kStart},
        {Do::kWork, 2 * m},
        {Do::kSignOut},
        {Do::kSignIn},
        {Do::kAway, 6 * m},
        {Do::kWork, 1}},
       {{"p1", 2 * m}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    exec("DELETE FROM sessions");
    shell_.clear_emitted();
    clock_.set(kNoon);
    boot();
    store_user(user());
    for (const Step& step : scenario.steps) {
      run(step);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(booked(), scenario.booked);
    EXPECT_EQ(shell_.emitted("idle_ended").size(), scenario.prompted ? 1u : 0u);
  }
}

// Work across local midnight: the running session is closed at midnight and the next one
// opened at that instant, so that each day holds exactly its own seconds and from midnight
// the timer shows the new day's time only; also where midnight is skipped or repeated by a
// daylight-saving change, and when the time zone changes while the timer runs.
TEST_F(BookedTimeTest, EachDayHoldsItsOwnSeconds) {
  // UTC-3, summer time UTC-2 from the second Sunday of March 00:00 (midnight is skipped) to
  // the first Sunday of November 01:00 (00:00 to 00:59 occur twice).
  const char* kShiftAtMidnight = "XST3XDT,M3.2.0/0,M11.1.0/1";
  const std::int64_t mar10_2300z = 1773183600000;  // 2026-03-10T23:00Z
  const std::int64_t mar8_0300z = 1772938800000;   // 2026-03-08T03:00Z, 01:00 XDT
  const std::int64_t nov1_0200z = 1793498400000;   // 2026-11-01T02:00Z, 00:00 XDT
  const std::int64_t m = 60'000;
  struct Case {
    const char* name;
    const char* tz;
    std::int64_t start;
    std::int64_t secs;
    const char* tz_after = nullptr;  // the time zone changes, then `secs_after` more
    std::int64_t secs_after = 0;
  };
  const Case cases[] = {
      {"UTC, five minutes each side", "UTC0", mar10_2300z + 55 * m, 600},
      {"midnight skipped", kShiftAtMidnight, mar8_0300z - 10 * m, 1200},
      {"midnight in a repeated hour's night", kShiftAtMidnight, nov1_0200z - 10 * m, 4800},
      {"moved east across midnight", "XST3", mar10_2300z - 20 * m, 600, "CET-1", 900},
      {"moved west back before midnight", "CET-1", mar10_2300z - 5 * m, 600, "XST3", 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TZ", c.tz, 1);
    tzset();
    exec("DELETE FROM sessions");
    clock_.set(c.start);
    boot();
    store_user(user());
    run({Do::kStart});
    live(c.secs, true);
    if (c.tz_after != nullptr) {
      setenv("TZ", c.tz_after, 1);
      tzset();
      live(c.secs_after, true);
    }
    const std::int64_t now = clock_.now_ms();
    const std::int64_t since = std::max(c.start, store::local_day_start_ms(now));
    EXPECT_EQ(std::string(shell_.emitted("time-update").back().payload.as_string()),
              tracker::format_hms(static_cast<std::uint64_t>((now - since) / 1000)));
    run({Do::kStop});

    std::int64_t booked_ms = 0;
    std::int64_t previous_end = c.start;
    for (const SessionRecord& s : sessions()) {
      EXPECT_EQ(s.start_time, previous_end) << "sessions follow each other without a gap";
      ASSERT_TRUE(s.end_time);
      previous_end = *s.end_time;
      booked_ms += *s.end_time - s.start_time;
      EXPECT_EQ(store::local_day_start_ms(s.start_time), store::local_day_start_ms(*s.end_time - 1))
          << "a session within one local day";
    }
    EXPECT_EQ(booked_ms, (c.secs + c.secs_after) * 1000);
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

// A kept pause is recorded as idle time on the slices it covered, each its own part.
TEST_F(BookedTimeTest, KeptPauseIsRecordedOnTheSlicesItCovered) {
  store_user(user());
  for (const Step& step : {Step{Do::kStart}, Step{Do::kWork, 5 * 60}, Step{Do::kAway, 30 * 60},
                           Step{Do::kWork, 1}, Step{Do::kKeep}, Step{Do::kStop}}) {
    run(step);
  }
  std::vector<std::int64_t> idle;
  std::int64_t sum = 0;
  for (const SessionRecord& s : sessions()) {
    if (s.idle_seconds > 0) idle.push_back(s.idle_seconds);
    sum += s.idle_seconds;
    EXPECT_EQ(s.deducted_seconds, 0);
  }
  EXPECT_EQ(sum, last_gap_);
  EXPECT_GE(idle.size(), 3u) << "the pause spans three roll-overs";
}

// No room on the disk: the stop still stops, says so once, and is saved at the last heartbeat
// by the first tick that can write again.
TEST_F(BookedTimeTest, UnsavedStopHealsWhenTheDiskTakesWritesAgain) {
  store_user(user());
  run({Do::kStart});
  run({Do::kWork, 60});
  const std::int64_t last_heartbeat = *sessions()[0].end_time;

  // Every write past a few bytes fails as on a full disk; reads still work.
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = old_limit;
  full.rlim_cur = 512;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);

  RecordedLines lines;
  auto responder = std::make_shared<FakeResponder>();
  shell::CommandCall stop{"stop_timer", nullptr, "main", responder};
  ASSERT_TRUE(tracker::invoke_handler(app_->commands(), stop));
  ASSERT_TRUE(responder->wait());
  EXPECT_TRUE(responder->rejected());
  EXPECT_FALSE(state_.monitor->running);
  EXPECT_EQ(timer_active_events(), (std::vector<bool>{true, false}));
  live(30, false);  // ticks that cannot write either
  const std::string during = lines.err_text();

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_NE(during.find("the stop was not saved"), std::string::npos) << during;
  EXPECT_TRUE(sessions()[0].is_active) << "nothing could be written";

  lines.clear();
  live(1, false);
  const std::string healed = lines.out_text();
  EXPECT_NE(healed.find("unsaved stop is saved"), std::string::npos) << healed;
  auto rows = sessions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].is_active);
  EXPECT_EQ(rows[0].end_time, last_heartbeat);
  EXPECT_FALSE(app_->session.stop_unsaved);
}

// Heartbeats that fail are reported once when the outage starts and once when it ends.
TEST_F(BookedTimeTest, FailedHeartbeatsAreReportedOncePerOutage) {
  store_user(user());
  run({Do::kStart});
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit full = old_limit;
  full.rlim_cur = 512;
  RecordedLines lines;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  for (int s = 0; s < 5; ++s) live(1, true);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  for (int s = 0; s < 5; ++s) live(1, true);
  const std::string err = lines.err_text();
  const std::string out = lines.out_text();
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(err, "DB: Heartbeat not saved"), 1u) << err;
  EXPECT_EQ(count(out, "DB: Heartbeat saved again"), 1u) << out;
}

}  // namespace
}  // namespace pellwick::testing
