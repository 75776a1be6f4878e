#pragma once
// Hooks for driving the real program from end-to-end tests. They exist only in test builds
// (PELLWICK_AUTOMATION); in every other build these functions do nothing.
//
// - Environment PELLWICK_TEST_EVENT_LOG=<file>: every event the core emits is appended to the
//   file as one line "<event> <payload as compact JSON>".
// - Environment PELLWICK_TEST_TRAY_FIFO=<named pipe>: each line written to the pipe is the id of
//   a tray menu item, chosen as a click would (the test display has no tray host to click on),
//   or "idle_gap <seconds>": input resumed after a pause of that length, as the idle watcher
//   reports it (tests cannot wait five real minutes).
// - Environment PELLWICK_TEST_EXIT_THREADS=<file>: see report_threads_at_exit.
// - Environment PELLWICK_TEST_SERVER_URL=<API base URL>: the server this run talks to instead
//   of the compiled-in address, so that each test run brings its own server on a free port.

#include <memory>

#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"
#include "tracker/app.h"

namespace pellwick::app {

// A recording wrapper around `shell` for the core to use instead, or null when this run
// records nothing. Destroyed after everything that uses it; it closes the log.
std::unique_ptr<shell::Shell> wrap_shell_for_tests(shell::Shell& shell);
// Before the shell starts, on the starting thread: applies the run's own server address. An
// error when the address breaks the HTTPS rule; `config` is then unchanged.
Status apply_test_configuration(config::AppConfig& config);
// After setup: starts the thread that reads the tray pipe; the shut-down of app.work() ends it.
void start_test_hooks(tracker::App& app);
// At a clean exit, once the core is destroyed: with PELLWICK_TEST_EXIT_THREADS=<file>, writes
// the name of each thread the process still has, one a line, to that file, so that a test can
// check that none of the program's own is left.
void report_threads_at_exit();

}  // namespace pellwick::app
