#include "sync/task_runner.h"

#include <thread>

namespace pellwick::sync {

void TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    ++state_->live;
  }
  // The thread owns the task and its own handle on the counter; the runner itself may be gone
  // by the time the task ends.
  std::thread([state = state_, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release what the task captured before reporting the end
    std::lock_guard lock(state->mutex);
    if (--state->live == 0) state->idle.notify_all();
  }).detach();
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
