#pragma once
// The program's start and clean exit: shared state, the compiled configuration, the shell's
// hooks and its event loop, then the shut-down of the background work and the core.

#include "common/result.h"
#include "common/thread_owner.h"

namespace pellwick::app {

// How the program was asked to start, from its command line.
struct StartOptions {
  // `--hidden` (the login autostart entry): the main window stays hidden until the user opens
  // it from the tray, or shows when no tray host appears.
  bool start_in_tray = false;
};

// The options of `argv`, or the error text for an argument the program does not know.
Result<StartOptions> parse_start_options(int argc, char** argv);

// How run() ended: the exit code, and whether every thread and task of the owner ended within
// the shut-down's limit (false: some still run and use what the run built, which is then left
// alive, so the process must end without destructors).
struct RunEnd {
  int code = 0;
  bool work_ended = true;
};

// Builds and runs the application on the main thread, every thread and task of it started
// through `work`. Once the main loop has ended it shuts `work` down (at most 3 s; what still
// runs then is named in one line on standard error), and when everything ended destroys the
// core and then the shell, in that order. 101 when the configuration cannot be built.
RunEnd run(const StartOptions& options, ThreadOwner& work);

// The entry body: the options (2 for an unknown argument), run(), then the exit code to return
// from main. When work still runs after the shut-down's limit, it ends the process at once with
// the code instead, without destructors.
int app_main(int argc, char** argv);

}  // namespace pellwick::app
