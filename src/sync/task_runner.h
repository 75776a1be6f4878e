#pragma once
// The asynchronous runtime of the server tasks: every task is a thread of its own, so a task
// may block (on the database or on a future) without stalling any other work, and network
// transfers run on the HTTP client's I/O thread meanwhile.
//
// A task that throws ends abnormally: the exception is caught at the task's edge and dropped,
// never crossing the thread. The runner counts its live tasks so that a test, or the end of
// the sync service, can wait for them. Threads are started through a ThreadStarter (in the
// program the work owner's start_thread, so that a clean exit waits for them); a task whose
// thread does not start is not counted.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/result.h"
#include "common/thread_start.h"

namespace pellwick::sync {

class TaskRunner {
 public:
  explicit TaskRunner(ThreadStarter starter = start_thread) : starter_(std::move(starter)) {}

  // Starts `task` on a new thread of the starter. Any thread. On failure (the thread did not
  // start, the starter's error) `task` has been destroyed unrun and the live count is as before.
  Status spawn(std::function<void()> task);
  // Blocks until no task of this runner is alive.
  void wait_idle();
  std::size_t live_tasks();

 private:
  // Shared with every task thread, so a task whose captures held the last handle on the
  // runner's owner can still report its end safely.
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t live = 0;
  };
  ThreadStarter starter_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pellwick::sync
