#pragma once
// The program's start: shared state, the compiled configuration (built on a thread with an
// 8 MiB stack), the shell's hooks and its event loop.

#include "common/result.h"

namespace pellwick::app {

// How the program was asked to start, from its command line.
struct StartOptions {
  // `--hidden` (the login autostart entry): the main window stays hidden until the user opens
  // it from the tray, or shows when no tray host appears.
  bool start_in_tray = false;
};

// The options of `argv`, or the error text for an argument the program does not know.
Result<StartOptions> parse_start_options(int argc, char** argv);

// Builds and runs the application on the main thread; returns only to end the process with
// the returned exit code (the caller must end it without running static destructors, since
// detached threads still run). 101 when the configuration cannot be built.
int run(const StartOptions& options);

// The entry body: the options, run(), then end the process with its code (2 for an unknown
// argument).
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace pellwick::app
