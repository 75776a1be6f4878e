#pragma once
// The one way a monitoring loop that runs while the timer runs (capture, activity) gets its
// thread: at most one thread per kind of loop, its steps made on that thread, run_loop over
// them. What sets the kinds apart is a LoopKind.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/work_owner.h"
#include "state/app_state.h"
#include "tracker/loop_context.h"
#include "tracker/loop_runner.h"
#include "tracker/monitor_platform.h"

namespace pellwick::tracker {

struct LoopKind {
  std::string thread_name;  // "capture loop", "activity loop"
  std::int64_t wake_ms;     // the pause between two steps
  // The kind's "a thread is alive" flag (&MonitorFlags::capture_running, activity_running).
  std::atomic<bool> MonitorFlags::*alive;
  // Runs on the loop's thread: makes the kind's steps, with whatever platform source they use
  // (so that its connection stays on that thread), hands them to `run` and destroys them once
  // `run` has returned.
  std::function<void(MonitorFlags& flags, const std::function<void(LoopSteps&)>& run)> with_steps;
};

// Starts the kind's thread through platform->spawn unless one is alive (the kind's flag, by
// exchange: of two starts at once, one starts a thread); returns at once. The thread runs
// run_monitor_loop and keeps a copy of `context` (whose parts outlive it) and `platform`.
void start_monitor_loop(const LoopContext& context, std::shared_ptr<MonitorPlatform> platform,
                        LoopKind kind);

// The body of a loop's thread, on the calling thread: the kind's steps under run_loop, waking
// every kind.wake_ms on context.clock, until the timer stops or `work` shuts down. Returns with
// the kind's flag cleared.
void run_monitor_loop(const LoopContext& context, const WorkOwner& work, const LoopKind& kind);

}  // namespace pellwick::tracker
