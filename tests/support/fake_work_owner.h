#pragma once
// WorkOwners for tests: FakeWorkOwner keeps what it is given and runs it only when the test
// says; StarterOwner starts everything on a thread of a given starter, so that a test can make
// starts fail as a system out of threads would.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "common/thread_start.h"
#include "common/work_owner.h"

namespace pellwick::testing {

class FakeWorkOwner final : public WorkOwner {
 public:
  struct Work {
    std::string name;
    std::function<void()> body;
  };

  Status start_thread(std::string name, std::function<void()> body) override {
    return keep(threads, std::move(name), std::move(body));
  }
  void wake_at_stop(std::function<void()> wake) override {
    std::lock_guard lock(mutex_);
    wakes.push_back(std::move(wake));
  }
  Status run_task(std::string name, std::function<void()> task) override {
    return keep(tasks, std::move(name), std::move(task));
  }
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted.push_back(std::move(task));
  }
  bool stopping() const override { return stop_now; }
  bool wait_ms(std::int64_t) override { return !stop_now; }

  // Runs the kept tasks in order (with those they add), on the calling thread.
  void run_tasks() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (tasks.empty()) return;
        next = std::move(tasks.front().body);
        tasks.erase(tasks.begin());
      }
      next();
    }
  }
  std::vector<std::string> thread_names() const {
    std::vector<std::string> names;
    for (const Work& w : threads) names.push_back(w.name);
    return names;
  }

  std::vector<Work> threads;
  std::vector<Work> tasks;
  std::vector<std::function<void()>> posted;
  std::vector<std::function<void()>> wakes;  // kept; a test runs them as a shut-down would
  bool stop_now = false;
  // When not empty, every start is refused with this error.
  std::string refuse;

 private:
  Status keep(std::vector<Work>& into, std::string name, std::function<void()> body) {
    if (!refuse.empty()) return make_error(refuse);
    std::lock_guard lock(mutex_);
    into.push_back(Work{std::move(name), std::move(body)});
    return ok_status();
  }
  std::mutex mutex_;
};

class StarterOwner final : public WorkOwner {
 public:
  explicit StarterOwner(ThreadStarter starter = pellwick::start_thread)
      : starter_(std::move(starter)) {}
  Status start_thread(std::string, std::function<void()> body) override {
    return starter_(std::move(body));
  }
  // Never stops, so never wakes.
  void wake_at_stop(std::function<void()>) override {}
  Status run_task(std::string, std::function<void()> task) override {
    return starter_(std::move(task));
  }
  void post_to_main(std::function<void()> task) override { task(); }
  bool stopping() const override { return false; }
  bool wait_ms(std::int64_t) override { return true; }

 private:
  ThreadStarter starter_;
};

}  // namespace pellwick::testing
