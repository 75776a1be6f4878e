#include "sync/task_runner.h"

namespace pellwick::sync {
Status TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->live;
  }
  // The thread owns the task and its own handle on the counter; the runner itself may be gone
  // by the time the task ends.
  Status started = starter_([state = state_, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release what the task captured before reporting the end
    std::lock_guard lock(state->mutex);
    if (--state->live == 0) state->idle.notify_all();
  });
  if (!started) {
    // The task never ran: take back its count, or wait_idle would wait for it for ever.
    std::lock_guard lock(state_->mutex);
    if (--state_->live == 0) state_->idle.notify_all();
  }
  return started;
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->live == 0; });
}

std::size_t TaskRunner::live_tasks() {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace pellwick::sync
