#pragma once
// The setup hook: runs once on the main thread when the event loop starts, after the windows
// exist. Prepares the database, starts the background work, builds the tray and, when a user
// is stored, asks the page to check its sign-in.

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
Status setup_app(tracker::App& app, const SetupOptions& options = {});

// Body of the one-shot thread: pause one second on `clock`, then emit "request-login".
void prompt_login_after_start(platform::Clock& clock, shell::Shell& shell);

}  // namespace pellwick::app
