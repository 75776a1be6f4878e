#pragma once
// The one door through which the page calls the core: the fourteen commands, matched by exact
// name, with strictly decoded arguments (JSON null is a wrong type). Each call is answered
// exactly once (resolve with a JSON value, or reject with a text), except upload_and_quit and
// force_quit, which end the process.
//
// Events the core emits (to every window and to the core's own listeners):
//   "time-update"                 string, the timer text          timer tick, every second
//   "timer-active"                bool                            start_timer / stop_timer
//   "request-login"               null                            start-up with a stored
//                                                                 user; tray item `login`
//   "logout-user"                 null                            tray item `logout`; sync
//   "idle_ended"                  uint64, idle seconds            idle watcher (monitoring)
//   "internal:idle_gap_detected"  uint64, gap seconds             idle watcher (monitoring)

#include "shell/shell.h"
#include "tracker/app.h"

namespace pellwick::tracker {

// Main thread. False (and the call left unanswered) only for a name that is no command; the
// shell then rejects it with "Command <name> not found". Inline commands run to their end
// before it returns; check_permissions and open_permissions_settings answer from a task.
bool invoke_handler(App& app, shell::CommandCall& call);

// "Hello, <name>! You've been greeted from C++!"
std::string greeting(std::string_view name);

}  // namespace pellwick::tracker
