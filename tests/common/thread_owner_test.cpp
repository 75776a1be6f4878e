#include "common/thread_owner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <pthread.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace pellwick {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough for a loaded machine; every wait below ends as soon as its event happens.
constexpr seconds kPatience{60};

// Sets its promise when destroyed: shows that what a body captured was released.
struct ReleaseSignal {
  explicit ReleaseSignal(std::shared_ptr<std::promise<void>> p) : signal(std::move(p)) {}
  ReleaseSignal(const ReleaseSignal&) = delete;
  ~ReleaseSignal() { signal->set_value(); }
  std::shared_ptr<std::promise<void>> signal;
};

TEST(ThreadOwner, ShutdownWakesWaitingThreadsAndJoinsThem) {
  ThreadOwner owner;
  std::atomic<int> laps{0};
  std::promise<std::thread::id> where;
  std::future<std::thread::id> where_done = where.get_future();
  ASSERT_TRUE(owner
                  .start_thread("loop",
                                [&] {
                                  where.set_value(std::this_thread::get_id());
                                  // An hour's wait: only the shut-down can end it in time.
                                  while (owner.wait_ms(3'600'000)) ++laps;
                                })
                  .ok());
  ASSERT_EQ(where_done.wait_for(kPatience), std::future_status::ready);
  EXPECT_NE(where_done.get(), std::this_thread::get_id());
  EXPECT_FALSE(owner.stopping());

  EXPECT_TRUE(owner.shutdown(kPatience).empty());
  EXPECT_TRUE(owner.stopping());
  EXPECT_EQ(laps.load(), 0);
  EXPECT_EQ(owner.live_threads(), 0u);
  EXPECT_FALSE(owner.wait_ms(3'600'000));  // returns at once from now on
}

TEST(ThreadOwner, WhatDoesNotEndInTimeIsNamedAndLetGo) {
  ThreadOwner owner;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::latch started(2);
  ASSERT_TRUE(
      owner.start_thread("stuck loop", [&, open] { started.count_down(), open.wait(); }).ok());
  ASSERT_TRUE(owner.run_task("stuck task", [&, open] { started.count_down(), open.wait(); }).ok());
  started.wait();

  EXPECT_EQ(owner.shutdown(milliseconds(0)),
            (std::vector<std::string>{"stuck loop", "stuck task"}));
  gate.set_value();
  // Once they end, a later call finds nothing left.
  EXPECT_TRUE(owner.shutdown(kPatience).empty());
}

// A thread blocked where wait_ms does not reach (here a future, as a display connection or a
// fifo would block) is ended by its wake and joined; a wake asked for after the shut-down began
// runs at once. Each wake runs once, and outside the owner's lock (it may call the owner).
TEST(ThreadOwner, WakesEndBlockedThreadsSoTheyAreJoined) {
  ThreadOwner owner;
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  std::latch started(1);
  ASSERT_TRUE(owner
                  .start_thread("input wait",
                                [&, open] {
                                  started.count_down();
                                  open.wait();
                                })
                  .ok());
  started.wait();
  int wakes = 0;
  owner.wake_at_stop([&, gate] {
    ++wakes;
    EXPECT_TRUE(owner.stopping());
    gate->set_value();
  });

  EXPECT_TRUE(owner.shutdown(kPatience).empty());
  EXPECT_EQ(owner.live_threads(), 0u);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(owner.shutdown(kPatience).empty());
  EXPECT_EQ(wakes, 1);

  bool late = false;
  owner.wake_at_stop([&] { late = true; });
  EXPECT_TRUE(late);
}

// ps, top and the program tests' exit check tell the owner's threads by their system names.
TEST(ThreadOwner, ThreadsCarryTheirNamesCutToWhatTheKernelKeeps) {
  ThreadOwner owner;
  std::promise<std::string> seen;
  std::future<std::string> name = seen.get_future();
  ASSERT_TRUE(owner
                  .start_thread("a name longer than the kernel keeps",
                                [&] {
                                  char buffer[16] = {};
                                  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                                  seen.set_value(buffer);
                                })
                  .ok());
  ASSERT_EQ(name.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(name.get(), "a name longer t");
  EXPECT_TRUE(owner.shutdown(kPatience).empty());
}

// A task asked for every second must not cost a thread start: a few workers take them all.
TEST(ThreadOwner, TasksShareAFewWorkers) {
  ThreadOwner owner;
  constexpr int kTasks = 40;
  std::mutex mutex;
  std::condition_variable ran;
  int count = 0;
  std::set<std::thread::id> threads;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(owner
                    .run_task("check",
                              [&] {
                                std::lock_guard lock(mutex);
                                ++count;
                                threads.insert(std::this_thread::get_id());
                                ran.notify_all();
                              })
                    .ok());
    if (i % 2 == 1) {
      // Half of them one at a time, as the page's once-a-second calls come.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(ran.wait_for(lock, kPatience, [&] { return count == i + 1; }));
    }
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(ran.wait_for(lock, kPatience, [&] { return count == kTasks; }));
  }
  EXPECT_LE(threads.size(), ThreadOwner::kTaskWorkers);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  EXPECT_TRUE(owner.shutdown(kPatience).empty());
  EXPECT_EQ(owner.live_threads(), 0u);
}

TEST(ThreadOwner, ExceptionsStayInsideAndCapturesAreReleased) {
  ThreadOwner owner;
  auto thread_released = std::make_shared<std::promise<void>>();
  auto task_released = std::make_shared<std::promise<void>>();
  std::future<void> thread_done = thread_released->get_future();
  std::future<void> task_done = task_released->get_future();
  auto thread_guard = std::make_shared<ReleaseSignal>(thread_released);
  auto task_guard = std::make_shared<ReleaseSignal>(task_released);
  ASSERT_TRUE(
      owner
          .start_thread("thrower", [g = std::move(thread_guard)] { throw std::runtime_error("x"); })
          .ok());
  ASSERT_TRUE(
      owner.run_task("thrower", [g = std::move(task_guard)] { throw std::runtime_error("y"); })
          .ok());
  EXPECT_EQ(thread_done.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(task_done.wait_for(kPatience), std::future_status::ready);

  // The worker survived its task's exception and serves the next one.
  std::promise<void> ran;
  ASSERT_TRUE(owner.run_task("next", [&] { ran.set_value(); }).ok());
  EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(owner.shutdown(kPatience).empty());
}

// After the shut-down nothing new starts and nothing reaches the main loop, which has ended:
// each refused body is released unrun on the calling thread.
TEST(ThreadOwner, RefusesWorkAndDropsPostsOnceShutDown) {
  ThreadOwner owner;
  int posted = 0;
  owner.set_main_poster([&](std::function<void()> task) {
    ++posted;
    task();
  });
  bool ran_before = false;
  owner.post_to_main([&] { ran_before = true; });
  EXPECT_TRUE(ran_before);
  ASSERT_TRUE(owner.shutdown(kPatience).empty());

  owner.post_to_main([] { FAIL() << "posted after the shut-down"; });
  EXPECT_EQ(posted, 1);
  struct Case {
    const char* what;
    std::function<Status(std::function<void()>)> start;
  };
  const Case cases[] = {
      {"thread", [&](auto body) { return owner.start_thread("t", std::move(body)); }},
      {"task", [&](auto body) { return owner.run_task("k", std::move(body)); }},
  };
  for (const Case& c : cases) {
    auto released = std::make_shared<std::promise<void>>();
    std::future<void> gone = released->get_future();
    auto guard = std::make_shared<ReleaseSignal>(released);
    bool ran = false;
    Status started = c.start([g = std::move(guard), &ran] { ran = true; });
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_EQ(started.error(), "shutting down") << c.what;
    EXPECT_FALSE(ran) << c.what;
    EXPECT_EQ(gone.wait_for(milliseconds(0)), std::future_status::ready) << c.what;
  }
}

}  // namespace
}  // namespace pellwick
