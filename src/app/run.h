#pragma once
// The program's start: shared state, the compiled configuration (built on a thread with an
// 8 MiB stack), the shell's hooks and its event loop.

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

// Builds and runs the application on the main thread, every thread and task of it started
// through `work`; returns the exit code once the main loop has ended (the caller shuts `work`
// down and must end the process without running static destructors, since resident threads
// still run). 101 when the configuration cannot be built.
int run(const StartOptions& options, ThreadOwner& work);

// The entry body: the options, run(), the shut-down of the background work (at most 3 s;
// what still runs then is named in one line on standard error), then end the process with
// its code (2 for an unknown argument).
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace pellwick::app
