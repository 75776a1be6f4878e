// The permission commands run on a small fixed pool of threads: a page that asks every second
// must not start and end a thread each time.
#include "tracker/permission_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace pellwick::tracker {
namespace {

// Records the kernel thread id that answered (these are not reused the way pthread ids are).
class ThreadRecordingResponder final : public shell::Responder {
 public:
  void resolve(boost::json::value answer) override {
    std::lock_guard lock(mutex_);
    answer_ = boost::json::serialize(answer);
    thread_ = ::gettid();
    done_.notify_all();
  }
  void reject(std::string error_text) override {
    std::lock_guard lock(mutex_);
    answer_ = "rejected: " + error_text;
    thread_ = ::gettid();
    done_.notify_all();
  }
  // The answer and its thread; waits up to 10 s for them.
  std::pair<std::string, pid_t> result() {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(10), [&] { return thread_ != 0; });
    return {answer_, thread_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::string answer_;
  pid_t thread_ = 0;
};

TEST(PermissionCommands, ManyCallsAreAnsweredByAFewReusedThreads) {
  constexpr int kCalls = 60;
  std::vector<std::shared_ptr<ThreadRecordingResponder>> responders;
  for (int i = 0; i < kCalls; ++i) {
    auto responder = std::make_shared<ThreadRecordingResponder>();
    responders.push_back(responder);
    spawn_check_permissions(
        shell::CommandCall{"check_permissions", boost::json::object{}, "main", responder});
    if (i % 2 == 1) {
      // Half of them one at a time, as the page's once-a-second calls come.
      (void)responder->result();
    }
  }
  std::set<pid_t> threads;
  for (auto& r : responders) {
    const auto [answer, thread] = r->result();
    EXPECT_EQ(answer, R"({"accessibility":true,"screenRecording":true})");
    EXPECT_NE(thread, ::gettid()) << "answered on the caller's thread";
    threads.insert(thread);
  }
  EXPECT_LE(threads.size(), 2u);
}

}  // namespace
}  // namespace pellwick::tracker
