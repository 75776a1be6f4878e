#pragma once
// The check every IdleSource with a blocking wait_for_input shares: its interrupter ends a wait
// that no input ends, every later wait returns at once, and the interrupter may still be called
// after the source is gone. `give_input` frees a waiter the interrupter failed to end, so that
// a failing source fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/idle_source.h"
#include "support/eventually.h"

namespace pellwick::testing {

// Runs one wait_for_input of `source` on a thread of its own and tells whether it returned.
class IdleWaiter {
 public:
  explicit IdleWaiter(platform::IdleSource& source)
      : thread_([this, &source] {
          source.wait_for_input();
          returned_ = true;
        }) {}
  ~IdleWaiter() { thread_.join(); }
  IdleWaiter(const IdleWaiter&) = delete;
  IdleWaiter& operator=(const IdleWaiter&) = delete;
  bool returned() const { return returned_.load(); }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

// True when `waiter` returned within the patience. Else gives input until it does, so that the
// test ends, and returns false.
inline bool returns_without_input(const IdleWaiter& waiter,
                                  const std::function<void()>& give_input) {
  if (eventually([&] { return waiter.returned(); })) return true;
  (void)eventually([&] {
    give_input();
    return waiter.returned();
  });
  return false;
}

// `source` has taken its first reading, and no input comes while this runs (the caller waits
// until the source is quiet).
inline void expect_interrupter_ends_waits(std::unique_ptr<platform::IdleSource> source,
                                          const std::function<void()>& give_input) {
  const std::function<void()> interrupt = source->interrupter();
  {
    // No input comes, so only the interrupter ends this wait (whether it runs before the wait
    // begins or during it).
    IdleWaiter waiting(*source);
    interrupt();
    EXPECT_TRUE(returns_without_input(waiting, give_input)) << "the interrupter did not end it";
  }
  {
    IdleWaiter later(*source);
    EXPECT_TRUE(returns_without_input(later, give_input)) << "a later wait blocked again";
  }
  source.reset();
  interrupt();  // after the source is gone: touches only what it owns
}

}  // namespace pellwick::testing
