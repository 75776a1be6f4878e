#pragma once
// The one owner of the program's background work: every thread and every background task is
// started through it, main-thread work is posted through it, and at a clean exit it asks all of
// it to stop and waits for it (ThreadOwner::shutdown). Code takes a WorkOwner& so that tests can
// hand it a fake that runs work only when the test says.
//
// Errors are values: a start that fails destroys what it was given on the calling thread, unrun,
// and returns "failed to spawn thread: <system text>", or "shutting down" once the owner stops.
// An exception that escapes a thread body or a task is caught at its edge and dropped.
// Any thread may call every member.

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"

namespace pellwick {

class WorkOwner {
 public:
  WorkOwner() = default;
  WorkOwner(const WorkOwner&) = delete;
  WorkOwner& operator=(const WorkOwner&) = delete;
  virtual ~WorkOwner() = default;

  // Runs `body` on a thread of its own called `name` (the name appears in the shut-down
  // report): a loop, or a job that may wait long (the network). The body must return soon
  // after stopping() turns true; waits made through wait_ms end at that moment.
  virtual Status start_thread(std::string name, std::function<void()> body) = 0;
  // For a thread of start_thread that blocks where wait_ms does not reach it (the display
  // server's input, a fifo): `wake` makes that wait return, so that the shut-down waits for the
  // thread like any other. It is called once, on the thread that begins the shut-down, before
  // the shut-down waits; when the shut-down has begun already, at once on the calling thread.
  // `wake` may run after the thread it wakes has ended, so it must own (or share) what it
  // touches. Called a few times per process: wakes are kept until the shut-down.
  virtual void wake_at_stop(std::function<void()> wake) = 0;
  // Runs `task` soon on one of a few shared workers, in the order asked: for short jobs and
  // bounded waits (a bus call), since a task waits behind those before it. Tasks not begun when
  // the shut-down starts are dropped.
  virtual Status run_task(std::string name, std::function<void()> task) = 0;
  // Runs `task` later on the main thread, in the order posted. Dropped once the shut-down has
  // begun (the main loop has ended by then).
  virtual void post_to_main(std::function<void()> task) = 0;

  // True once the shut-down has begun.
  virtual bool stopping() const = 0;
  // Waits about `ms` milliseconds, or less when the shut-down begins meanwhile. True when the
  // whole time passed without it.
  virtual bool wait_ms(std::int64_t ms) = 0;
};

}  // namespace pellwick
