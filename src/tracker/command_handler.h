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

#include <string>
#include <string_view>

#include "common/work_owner.h"
#include "platform/token_protector.h"
#include "shell/shell.h"
#include "tracker/kept_database.h"
#include "tracker/timer_context.h"

namespace pellwick::tracker {

// What the commands touch. The parts belong to the App (App::commands) and outlive every call
// and every task a call starts.
struct CommandContext {
  TimerContext timer;                   // the timer commands, sign-in and sign-out
  platform::TokenProtector& protector;  // the stored tokens (check_auth, login)
  KeptDatabase& page_db;                // the main thread's connection for today's totals
  WorkOwner& work;                      // the tasks of the permission commands
};

// Main thread. False (and the call left unanswered) only for a name that is no command; the
// shell then rejects it with "Command <name> not found". Inline commands run to their end
// before it returns; check_permissions and open_permissions_settings answer from a task.
bool invoke_handler(const CommandContext& commands, shell::CommandCall& call);

// "Hello, <name>! You've been greeted from C++!"
std::string greeting(std::string_view name);

}  // namespace pellwick::tracker
