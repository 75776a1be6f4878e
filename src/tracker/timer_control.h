#pragma once
// Starting and stopping the timer, moving it to another project and signing out on this
// machine. One implementation serves the page's commands, the tray menu, the idle-gap listener
// and the end of the program.
//
// Whether the timer runs, as the page, the tray and the timer tick see it, is whether the
// current project has an active session; MonitorFlags::running only drives the idle watcher
// and the capture and activity loops. Each operation holds SessionState::mutex through its
// database work, and no lock while it rebuilds the menu, starts loops or emits.
// Any thread; as a rule the main thread.

#include <string_view>

#include "common/result.h"
#include "store/database.h"
#include "tracker/session_state.h"
#include "tracker/timer_context.h"

namespace pellwick::tracker {

// Without a stored user, a current project, or when that project already has an active
// session: success, nothing changed. A stop that could not be saved earlier is saved first;
// while it still cannot be, the start fails with the store's error. Otherwise opens a
// session, rebuilds the menu, sets `running`, resets last_input_secs (now) and both counters,
// starts the capture and activity loops and emits "timer-active" true. Errors: the store's
// text, also written to standard error as "DB: Could not start the timer: <text>"; nothing
// after the failed step.
Status start_timer(const TimerContext& timer);

// Without a stored user or current project: success; `running` is cleared (nothing can be
// tracked). Otherwise closes every active session, whatever its project (also when none is
// active), rebuilds the menu, clears `running` and emits "timer-active" false. When the close
// cannot be written the timer stops all the same: `running` is cleared, "timer-active" false
// goes out, one line on standard error says the stop was not saved, SessionState::stop_unsaved is
// set (the timer tick closes the session at its last heartbeat once writes work again), and the
// store's error is returned.
Status stop_timer(const TimerContext& timer);

// The command set_current_project. Refuses, changing nothing, a project that is not in the
// stored account's list ("project `<id>` is not one of the signed-in account's projects"; also
// when nobody is signed in). Stores `project_id` as the current project. When the timer
// runs on another project, tracking moves at this moment: that project's session is closed, a
// session of the new project opens, the menu is rebuilt and "timer-active" stays true. Errors:
// the store's text (a failure before the close changes nothing; a failure after it leaves the
// timer stopped, as a stop would).
Status change_project(const TimerContext& timer, std::string_view project_id);

// Clears the local account data in one transaction (see store::clear_local_data: the active
// session is closed now and pending sessions stay for the next upload), then clears the running
// state, emits "timer-active" false when the timer ran, and rebuilds the menu as signed out.
// Errors: the store's text; nothing was changed, the timer runs on and the account stays.
Status logout(const TimerContext& timer);

// The account was signed out (by the page, the tray or a refused token refresh): the loops and
// the idle watcher stop, no idle prompt follows from the old timer, and an open idle prompt is
// hidden (its pause is forgotten; an answer still sent books nothing). Any thread.
void clear_running_state(const TimerContext& timer);

// The program is about to end cleanly: stops the timer when it runs, so the session ends at
// this moment. Main thread.
void stop_before_exit(const TimerContext& timer);

// Under the session lock, on the caller's connection: when a stop is unsaved, closes every
// active session at its last heartbeat and clears SessionState::stop_unsaved. True when no stop is
// unsaved any more.
bool save_unsaved_stop(SessionState& session, store::Database& db);

}  // namespace pellwick::tracker
