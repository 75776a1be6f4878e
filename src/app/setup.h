#pragma once
// Start-up in two steps on the main thread. Before the windows are built (while WebKit starts
// its processes), the database is prepared and the upload of pending work begins; once the
// windows exist, the rest of the background work starts, the tray is built and, when a user is
// stored, the page is asked to check its sign-in.

#include "common/result.h"
#include "tracker/app.h"

namespace pellwick::app {

inline constexpr const char* kDatabaseFile = "auth_v2.db";

struct SetupOptions {
  // Tests run the tick themselves and leave the timer thread out.
  bool start_timer_thread = true;
};

// Errors are fatal start-up failures ("failed to get app data dir: ...", "failed to create app
// data dir: ...", the tray's error, "failed to spawn thread: ..."). A database that cannot be
// opened or checked is no failure: start-up goes on signed out. The sign-in prompt's thread
// ("sign-in prompt") and the timer thread start through app.work().
//
// The step before the windows: the data directory, the database (its schema, sessions an
// earlier run left active) and the upload of pending work, which needs no window.
Status setup_before_windows(tracker::App& app);
// The step once the windows exist: the rest (uses the database path the first step set).
Status setup_after_windows(tracker::App& app, const SetupOptions& options = {});
// Both steps, in order.
Status setup_app(tracker::App& app, const SetupOptions& options = {});

// Body of the one-shot thread: pause one second on `clock`, then emit "request-login".
void prompt_login_after_start(platform::Clock& clock, shell::Shell& shell);

}  // namespace pellwick::app
