#pragma once
// The program's start: shared state, the compiled configuration (built on a thread with an
// 8 MiB stack), the shell's hooks and its event loop.

namespace pellwick::app {

// Builds and runs the application on the main thread; returns only to end the process with
// the returned exit code (the caller must end it without running static destructors, since
// detached threads still run). 101 when the configuration cannot be built.
int run();

// The entry body: run(), then end the process with its code.
[[noreturn]] void app_main();

}  // namespace pellwick::app
