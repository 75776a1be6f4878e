#include "common/thread_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

namespace pellwick {
namespace {

TEST(StartThread, RunsTheBodyOnAnotherThread) {
  std::promise<std::thread::id> ran;
  std::future<std::thread::id> where = ran.get_future();
  ASSERT_TRUE(start_thread([&ran] { ran.set_value(std::this_thread::get_id()); }).ok());
  ASSERT_EQ(where.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(where.get() != std::this_thread::get_id());
}

// An exception that escapes the body ends the body, not the process, and what the body
// captured is still released.
TEST(StartThread, ExceptionStaysInsideTheThread) {
  auto released = std::make_shared<std::promise<void>>();
  std::future<void> done = released->get_future();
  struct SignalOnRelease {
    explicit SignalOnRelease(std::shared_ptr<std::promise<void>> p) : signal(std::move(p)) {}
    SignalOnRelease(const SignalOnRelease&) = delete;
    ~SignalOnRelease() { signal->set_value(); }
    std::shared_ptr<std::promise<void>> signal;
  };
  auto guard = std::make_shared<SignalOnRelease>(released);
  ASSERT_TRUE(start_thread([guard = std::move(guard)] { throw std::runtime_error("boom"); }).ok());
  EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace pellwick
