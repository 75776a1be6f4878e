#pragma once
// What the monitoring threads touch of the core besides their platform sources
// (monitor_platform.h). The parts belong to the App and outlive the threads; each thread keeps
// its own copy of the references.

#include "platform/clock.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/outage_line.h"

namespace pellwick::tracker {

// A loop that runs while the timer runs (capture, activity).
struct LoopContext {
  const AppState& state;   // the database path and the monitor flags
  platform::Clock& clock;  // the wake-ups and the rows' times
  OutageLine& outage;      // this loop's failed writes (LoopOutages::screenshot or ::sample)
};

// The idle watcher.
struct IdleWatchContext {
  shell::Shell& shell;     // "internal:idle_gap_detected", posted to the main thread
  const AppState& state;   // the monitor flags
  platform::Clock& clock;  // the poll slots and the input times
};

}  // namespace pellwick::tracker
