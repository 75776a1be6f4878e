#pragma once
// The timer thread: once a second, today's time of the current project as text for the tray
// and the page, the ten-minute roll-over of the running session and its heartbeat.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/work_owner.h"
#include "platform/clock.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "store/database.h"
#include "tracker/kept_database.h"
#include "tracker/outage_line.h"
#include "tracker/session_state.h"
#include "tray/tray_time.h"

namespace pellwick::tracker {

// A session is rolled over when now minus its start time exceeds this.
inline constexpr std::int64_t kRollOverAfterMs = 599'999;
inline constexpr std::int64_t kTickPauseMs = 1000;

// What a tick touches besides its own state. The parts belong to the App (App::tick) and
// outlive the timer thread.
struct TickContext {
  shell::Shell& shell;     // the tray's time and "time-update"
  const AppState& state;   // the database path and the monitor flags
  platform::Clock& clock;  // the sessions' times and the pause between ticks
  SessionState& session;   // held through the tick's database work
  OutageLine& heartbeat;   // LoopOutages::heartbeat
  OutageLine& roll_over;   // LoopOutages::roll_over
};

// What the timer thread keeps from one tick to the next. Owned by the timer thread.
struct TickState {
  // What the tray currently shows, so that an unchanged text does not redraw the icon.
  tray::TrayTime tray;
  // The thread's own connection, opened by the first tick that needs it and kept.
  KeptDatabase db;
};

// What one tick did, for tests and benchmarks.
struct TickResult {
  std::string text;
  std::optional<std::int64_t> heartbeat_session;  // id written by the heartbeat
  bool rolled_over = false;                       // a roll-over was saved
  bool tray_updated = false;
};

// One tick without the pause, under the session lock on one connection: the current
// tracking, a stop that still waits to be saved, the roll-over, today's total and the
// heartbeat; then, without any lock, the tray image (only when the text changed) and
// "time-update". The running session rolls over to the next one after ten minutes and at the
// first local midnight after its start (closed and opened at that instant). A failed roll-over
// leaves the session running and is tried again at the next tick; it and a failed heartbeat
// are each reported once per outage. Any failed statement closes the kept connection, so the
// next tick opens the file anew; every other failure leaves the text at its fallback.
TickResult timer_tick(const TickContext& tick, TickState& state);

// Starts the timer thread on `work`: until the owner stops, pause kTickPauseMs (tick.clock),
// then one tick. Errors: the thread could not be started (the owner's error).
Status start_timer_thread(WorkOwner& work, const TickContext& tick);

}  // namespace pellwick::tracker
