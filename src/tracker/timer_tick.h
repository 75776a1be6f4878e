#pragma once
// The timer thread: once a second, today's time of the current project as text for the tray
// and the page, the ten-minute roll-over of the running session and its heartbeat.

#include <cstdint>
#include <optional>
#include <string>

#include "tracker/app.h"

namespace pellwick::tracker {

// A session is rolled over when now minus its start time exceeds this.
inline constexpr std::int64_t kRollOverAfterMs = 599'999;
inline constexpr std::int64_t kTickPauseMs = 1000;

// What the tray currently shows, so that an unchanged text does not redraw the icon.
// Owned by the timer thread.
struct TickState {
  std::string tray_text = "--:--:--";  // the image set when the tray was created
};

// What one tick did, for tests and benchmarks.
struct TickResult {
  std::string text;
  std::optional<std::int64_t> heartbeat_session;  // id written by the heartbeat
  bool rolled_over = false;
  bool tray_updated = false;
};

// One tick without the pause: the first phase (user, active session, roll-over, today's total)
// under the path lock, the heartbeat under the path lock again, both under the session lock;
// then, without any lock, the tray image (only when the text changed) and "time-update".
// Nothing is reported: every failure leaves the text as the rules say.
TickResult timer_tick(App& app, TickState& state);

// Starts the detached timer thread: forever, pause kTickPauseMs (app.clock), then one tick.
// Errors: the thread could not be started.
Status start_timer_thread(App& app);

}  // namespace pellwick::tracker
