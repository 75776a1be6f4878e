#pragma once
// The idle watcher: counts polls that saw new input while the timer runs, and notices when
// input comes back after a pause of five minutes or more. It then stops the timer, shows the
// `idle` window and tells its page how long the pause was ("idle_ended").
//
// Path of one idle gap: watcher thread (IdleWatcher::poll) -> main thread (notify_idle_gap:
// "internal:idle_gap_detected") -> listener (on_idle_gap_detected: stop_timer) -> main thread
// (show_idle_window: show, focus, "idle_ended").

#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/work_owner.h"
#include "platform/clock.h"
#include "platform/idle_source.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/loop_context.h"
#include "tracker/monitor_platform.h"
#include "tracker/timer_context.h"

namespace pellwick::tracker {

inline constexpr std::uint64_t kIdleThresholdSecs = 300;
inline constexpr std::int64_t kIdlePollMs = 100;

// The watcher's state: the last tick it read (0 until the first successful reading). One
// owner thread; touches MonitorFlags only through atomics, without a lock or an allocation.
class IdleWatcher {
 public:
  explicit IdleWatcher(MonitorFlags& flags) : flags_(flags) {}

  // One poll. While `running` is false, or when the reading fails, nothing happens. A tick
  // that differs from the remembered one (after the first reading) adds 1 to input_count and
  // swaps the clock's whole seconds into last_input_secs; the gap since the previous input
  // (0 when the clock went back) is returned when it is at least kIdleThresholdSecs.
  std::optional<std::uint64_t> poll(platform::IdleSource& source, platform::Clock& clock);

  // One pass of the watcher thread: once a first reading exists, waits until the source
  // reports input (a source that cannot wait returns at once), whether the timer runs or not;
  // before it, waits until `running` or `closing` is set (the setter calls
  // wake_idle_watcher); then, unless closing, sleeps to the next poll slot and polls. Input while
  // the timer is stopped wakes the watcher once and is not counted (as before, the poll does
  // nothing while stopped); the first input after a start is counted and measured from the start.
  // Slots lie kIdlePollMs apart on one grid, so input that arrives anywhere in a slot is counted at
  // its end, at most once, and steady input is counted at every slot. A clock that went back starts
  // a new grid.
  std::optional<std::uint64_t> step(platform::IdleSource& source, platform::Clock& clock);

 private:
  MonitorFlags& flags_;
  std::uint32_t remembered_tick_ = 0;
  std::int64_t next_poll_ms_ = 0;  // the next slot's end; 0 before the first pass
};

// Start-up, main thread: starts the watcher thread on platform->work, which makes its
// IdleSource with `platform` and then runs watch_idle_gaps.
void start_idle_watcher(const IdleWatchContext& watch, std::shared_ptr<MonitorPlatform> platform);

// Body of the watcher thread: IdleWatcher::step until the flags are closing, posting
// notify_idle_gap for each gap through `work` (which drops posts once the main loop has
// ended). Asks `work` to wake it at the shut-down (the source's interrupter, then `closing`),
// so that the owner joins it; returns soon after. `source` must outlive the call.
void watch_idle_gaps(const IdleWatchContext& watch, std::shared_ptr<MonitorFlags> flags,
                     platform::IdleSource& source, WorkOwner& work);

// Main thread: emits "internal:idle_gap_detected" with the gap (seconds) to every target.
void notify_idle_gap(shell::Shell& shell, std::uint64_t gap_secs);

// The gap of an "internal:idle_gap_detected" payload: a JSON whole number from 0 to 2^64 - 1;
// nullopt for anything else (the listener then does nothing).
std::optional<std::uint64_t> idle_gap_from_payload(const boost::json::value& payload);

// The listener's body (main thread). When the timer no longer runs (stopped or signed out
// since the pause was seen) nothing happens. Otherwise runs stop_timer, dropping its result,
// records the pause as ending now (SessionState::idle_gap) for the idle choice, then posts
// show_idle_window. stop_timer has finished before the window work is posted.
void on_idle_gap_detected(const TimerContext& timer, std::uint64_t gap_secs);

// Main thread: without a window `idle` nothing; else shows and focuses it and emits
// "idle_ended" with the gap to every window.
void show_idle_window(shell::Shell& shell, std::uint64_t gap_secs);

}  // namespace pellwick::tracker
