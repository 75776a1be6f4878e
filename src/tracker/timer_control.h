#pragma once
// Starting and stopping the timer and signing out on this machine. One implementation serves
// the page's commands, the tray menu and the idle-gap listener.
//
// Whether the timer runs, as the page, the tray and the timer tick see it, is whether the
// current project has an active session; MonitorFlags::running only drives the idle watcher
// and the capture and activity loops. Each operation holds App::session_mutex through its
// database work, and neither lock while it rebuilds the menu, starts loops or emits.
// Any thread; as a rule the main thread.

#include "common/result.h"
#include "tracker/app.h"

namespace pellwick::tracker {

// Without a stored user, a current project, or when that project already has an active
// session: success, nothing changed. Otherwise opens a session, rebuilds the menu, sets
// `running`, resets last_input_secs (now) and both counters, starts the capture and activity
// loops and emits "timer-active" true. Errors: the store's text; nothing after the failed step.
Status start_timer(App& app);

// Without a stored user or current project: success, `running` unchanged. Otherwise closes the
// project's active sessions (also when none is active), rebuilds the menu, clears `running`
// and emits "timer-active" false.
Status stop_timer(App& app);

// Clears the local account data (see store::clear_local_data: pending sessions stay for the
// next upload) and rebuilds the menu as signed out. Emits nothing, changes no flag.
Status logout(App& app);

}  // namespace pellwick::tracker
