#pragma once
// What opening and closing sessions share across threads, with the one lock that keeps them
// apart.
//
// Lock: `mutex` keeps everything that opens or closes sessions (timer control, the project
// change, the idle choice, sign-out) and the timer tick from interleaving, so a stop never
// falls between a ten-minute roll-over's close and insert, nor between a tick's read and its
// heartbeat. It is not held while emitting an event or touching the tray or a window.
// AppState's path lock, taken under it by open_app_database, is a leaf.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace pellwick::tracker {

// The latest idle pause the watcher reported: when the timer was stopped for it (store-clock
// ms; -1 before the first pause), its length in whole seconds, whether an idle choice has
// booked it already (a second click books nothing) and the project it fell in (the user may
// choose another one while the prompt is open).
struct IdleGap {
  std::int64_t end_ms = -1;
  std::int64_t secs = 0;
  bool booked = false;
  std::string project_id;  // the project tracked during the pause
};

struct SessionState {
  std::mutex mutex;

  // Set when a stop could not be written: the loops stopped and "timer-active" false went out,
  // but the store still holds the active session. The timer tick closes it at its last
  // heartbeat as soon as the store takes writes again, and heartbeats nothing until then.
  std::atomic<bool> stop_unsaved{false};

  // Guarded by `mutex`.
  IdleGap idle_gap;
};

}  // namespace pellwick::tracker
