#include "sync/task_runner.h"

#include <thread>

namespace pellwick::sync {

void TaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++live_;
  }
  // The thread owns the task; the runner outlives it because its owner waits for wait_idle()
  // or lives as long as the process.
  std::thread([this, task = std::move(task)]() mutable {
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release what the task captured before reporting the end
    std::lock_guard lock(mutex_);
    if (--live_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return live_ == 0; });
}

std::size_t TaskRunner::live_tasks() {
  std::lock_guard lock(mutex_);
  return live_;
}

}  // namespace pellwick::sync
