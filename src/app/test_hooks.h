#pragma once
// Hooks for driving the real program from end-to-end tests. They exist only in test builds
// (PELLWICK_AUTOMATION); in every other build these functions do nothing.
//
// - Environment PELLWICK_TEST_EVENT_LOG=<file>: every event the core emits is appended to the
//   file as one line "<event> <payload as compact JSON>".
// - Signal SIGUSR1: chooses the tray menu's Quit item, as a click would (the test display has
//   no tray host to click on).

#include "shell/shell.h"
#include "tracker/app.h"

namespace pellwick::app {

// Before any thread starts: blocks SIGUSR1 so that only the hook's thread receives it.
void prepare_test_hooks();
// The shell the core should use: `shell` itself, or a recording wrapper around it. The
// wrapper lives until the process ends.
shell::Shell& wrap_shell_for_tests(shell::Shell& shell);
// After setup: starts the signal thread.
void start_test_hooks(tracker::App& app);

}  // namespace pellwick::app
