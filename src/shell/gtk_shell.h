#pragma once
// The entry into the GTK shell: builds the windows from the configuration, serves the embedded
// page, carries the page bridge and runs the GTK main loop on the calling (main) thread.

#include <functional>

#include "common/result.h"
#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "shell/shell.h"

namespace pellwick::shell {

// Everything the core registers; all hooks run on the main thread.
struct ShellHooks {
  // Called once when the loop starts, after the windows exist and their pages began loading.
  // An error is fatal: its text goes to standard error and run_gtk_shell returns 1.
  std::function<Status(Shell& shell)> setup;
  // The page's command calls (see CommandHandler). Without one, every command is not found.
  CommandHandler commands;
  // A window's close request; without a hook (or without prevent) the window is hidden anyway,
  // since windows live until the process ends.
  CloseHook on_close;
  // An exit request (request_exit); setting prevent keeps the loop running.
  ExitHook on_exit;
  // SIGTERM, SIGINT or SIGHUP arrived (a log-out, `kill`, a terminal). Runs on the main loop,
  // never inside the signal handler, just before the loop ends with exit code 0; the end
  // cannot be prevented and on_exit does not run. The shell then removes its tray files.
  std::function<void()> on_terminate;
  // Called once after the loop has ended (also after a failed setup), before run_gtk_shell
  // returns: the core ends what still uses the shell and destroys what it built on it. True
  // when nothing of the core uses the shell any more: run_gtk_shell then destroys it. False
  // (work still running), or without a hook: the shell lives until the process ends.
  std::function<bool()> after_loop;
  // One running program per user and data directory: a second start asks the running one to
  // show its main window and run_gtk_shell returns 0 at once, before any window or hook. The
  // running one is found by a unique name on the session bus; where no session bus answers,
  // by an exclusive lock on the data directory (which is then created).
  bool single_instance = false;
};

// Main thread only, once per process. With `single_instance`, first makes sure that no other
// instance runs (see ShellHooks). Initialises GTK, creates the configured windows (all
// sharing one web process, each loading its route), calls `setup`, runs the loop until an exit
// request goes through, runs `after_loop` and returns its exit code (1 when GTK cannot start or
// setup fails). The Shell that the hooks see lives until `after_loop` says it may go.
//
// In a test build (PELLWICK_AUTOMATION) started with "--automation" on its command line, as
// WebKitWebDriver does when the capabilities' browser args say so, the windows are open to a
// WebDriver session, which drives window `main`. Other builds read no command line.
int run_gtk_shell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks);

}  // namespace pellwick::shell
