#pragma once
// Starting a thread: the one way the program does it, with one failure policy.
//
// start_thread(body) runs `body` on a new detached thread and reports whether the thread
// started. It never throws:
// - Started: the thread owns `body`. An exception that escapes `body` is caught at the
//   thread's edge and dropped; it never ends the process. A task that must report its end
//   does so itself (a destructor, a catch of its own), not through the starter.
// - Not started (the system refuses a thread, or memory runs out): the error is
//   "failed to spawn thread: " followed by the system's text; `body` was never run and has
//   been destroyed on the calling thread before start_thread returns, so everything it
//   captured is released. A caller that raised a counter for the thread lowers it again;
//   the caller decides whether the failure is fatal.
// Any thread.

#include <functional>

#include "common/result.h"

namespace pellwick {

Status start_thread(std::function<void()> body);

// start_thread's signature, for code that takes the starter as a dependency, so that a test
// can inject one that fails.
using ThreadStarter = std::function<Status(std::function<void()>)>;

}  // namespace pellwick
