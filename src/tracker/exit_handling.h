#pragma once
// The program lives in the tray: a window's close request hides it, and an exit request is held
// while screenshots wait for upload, showing the pending-uploads window `quit` instead.
// Both run on the main thread.

#include "shell/shell.h"
#include "tracker/timer_context.h"

namespace pellwick::tracker {

// Hides the window and prevents the close.
void on_close_request(shell::Shell& shell, shell::CloseRequest& request);

// Reads the pending screenshots under the path lock; with at least one, prevents the exit and
// shows and focuses window `quit` (when it exists). A database that cannot be opened or read
// counts as nothing pending: the exit goes through.
void on_exit_request(const TimerContext& timer, shell::ExitRequest& request);

}  // namespace pellwick::tracker
