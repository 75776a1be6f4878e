#pragma once
// The program's WorkOwner: threads it keeps and joins, kTaskWorkers task workers (started as
// tasks first need them and kept until the shut-down, so that a task asked for each second
// starts no thread), and the main thread's task queue handed in by the shell.
//
// One instance per process, made before any background work and shut down on the main thread
// after the main loop has ended. Threads hold the owner's shared state, not the object. Each
// thread carries its start name (cut to 15 bytes) as its system name, as ps and /proc show it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/work_owner.h"

namespace pellwick {

class ThreadOwner final : public WorkOwner {
 public:
  static constexpr std::size_t kTaskWorkers = 2;

  ThreadOwner();
  // Shuts down with a zero limit when shutdown() was not called: what has not ended by then is
  // let go (detached), never waited for.
  ~ThreadOwner() override;

  // Where post_to_main hands tasks (the shell's main-loop queue); set once before the first
  // post. Posts before it is set are dropped.
  void set_main_poster(std::function<void(std::function<void()>)> poster);

  Status start_thread(std::string name, std::function<void()> body) override;
  void wake_at_stop(std::function<void()> wake) override;
  Status run_task(std::string name, std::function<void()> task) override;
  void post_to_main(std::function<void()> task) override;
  bool stopping() const override;
  bool wait_ms(std::int64_t ms) override;

  // Asks all work to stop (stopping() turns true, wait_ms returns, the wakes of wake_at_stop
  // run, queued tasks are dropped, posts are dropped from now on) and waits up to `limit` for
  // every thread and running task. Joins what ended; lets go of what did not and returns its names
  // (a name once per thread, in start order). Not from a thread of this owner. Later calls
  // wait again for what is still running.
  std::vector<std::string> shutdown(std::chrono::milliseconds limit);

  // Threads of this owner alive now, task workers included. For tests.
  std::size_t live_threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pellwick
