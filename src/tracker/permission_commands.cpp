#include "tracker/permission_commands.h"

#include <atomic>
#include <boost/json/object.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/diagnostics.h"
#include "common/thread_start.h"
#include "tracker/command_args.h"

namespace pellwick::tracker {
namespace {

// A fixed pool of worker threads for the permission tasks. The page asks once a second, so a
// thread per call would cost a thread start and exit every second; these wait on a condition
// variable between calls. Made on first use and never destroyed: like the other background
// threads the workers end with the process, so no destructor races them at exit.
class TaskPool {
 public:
  static constexpr int kWorkers = 2;

  // Queues `task`. False when no worker could be started at all (the task is not run).
  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    start_workers_locked();
    if (workers_ == 0) return false;
    queue_.push_back(std::move(task));
    ready_.notify_one();
    return true;
  }

 private:
  void start_workers_locked() {
    while (workers_ < kWorkers && !start_failed_) {
      if (start_thread([this] { work(); })) {
        ++workers_;
      } else {
        start_failed_ = true;
      }
    }
  }

  [[noreturn]] void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int workers_ = 0;
  bool start_failed_ = false;
};

TaskPool& task_pool() {
  static TaskPool* pool = new TaskPool;
  return *pool;
}

template <typename Body>
void spawn_task(shell::CommandCall call, Body body) {
  // The call's responder survives a failed post, so the call is still answered.
  auto shared = std::make_shared<shell::CommandCall>(std::move(call));
  bool posted = false;
  try {
    posted = task_pool().post([shared, body]() noexcept { body(*shared); });
  } catch (const std::exception& e) {
    shared->responder->reject(e.what());
    return;
  }
  if (!posted) shared->responder->reject("unable to start a task thread");
}

// Whether a request for each permission is under way: the desktop's dialog stays open until
// the user answers it, and a second press must not stack another dialog on it.
std::atomic<bool> g_requesting[2];

std::optional<platform::Permission> permission_named(const std::string& type_name) {
  if (type_name == "accessibility") return platform::Permission::accessibility;
  if (type_name == "screenRecording") return platform::Permission::screen_recording;
  return std::nullopt;
}

}  // namespace

boost::json::value permission_status(platform::Permissions& permissions) {
  boost::json::object status;
  status["accessibility"] = permissions.granted(platform::Permission::accessibility);
  status["screenRecording"] = permissions.granted(platform::Permission::screen_recording);
  return status;
}

void run_check_permissions(platform::Permissions& permissions, shell::CommandCall& call) {
  call.responder->resolve(permission_status(permissions));
}

void run_open_permissions_settings(platform::Permissions& permissions, shell::CommandCall& call,
                                   const ThreadStarter& start) {
  Result<std::string> type_name =
      decode_string_arg(call.name, call.args, "typeName", kMaxNameBytes);
  if (!type_name) {
    call.responder->reject(type_name.error());
    return;
  }
  diagnostics()->out("Opening permissions settings for: " + *type_name);
  call.responder->resolve(nullptr);

  const std::optional<platform::Permission> permission = permission_named(*type_name);
  if (!permission || permissions.granted(*permission)) return;
  std::atomic<bool>& requesting = g_requesting[static_cast<int>(*permission)];
  if (requesting.exchange(true)) return;
  Status started = start([&permissions, &requesting, permission, name = *type_name] {
    Status asked = permissions.request(*permission);
    requesting.store(false);
    if (!asked) diagnostics()->err("Permission request failed: " + name + ": " + asked.error());
  });
  if (!started) {
    requesting.store(false);
    diagnostics()->err("Permission request failed: " + *type_name + ": " + started.error());
  }
}

void spawn_check_permissions(platform::Permissions& permissions, shell::CommandCall call) {
  spawn_task(std::move(call),
             [&permissions](shell::CommandCall& c) { run_check_permissions(permissions, c); });
}

void spawn_open_permissions_settings(platform::Permissions& permissions, shell::CommandCall call) {
  spawn_task(std::move(call), [&permissions](shell::CommandCall& c) {
    run_open_permissions_settings(permissions, c);
  });
}

}  // namespace pellwick::tracker
