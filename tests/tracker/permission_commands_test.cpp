// The permission commands run as tasks of the work owner, whose few workers are reused: a page
// that asks every second must not start and end a thread each time.
#include "tracker/permission_commands.h"
#include "platform/permissions.h"

#include "common/thread_owner.h"
#include "support/fake_shell.h"
#include "support/fake_work_owner.h"
#include "support/recorded_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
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
  // Never destroyed: a permission task may still hold it when the test ends.
  static platform::Permissions* granted =
      platform::make_permissions(platform::always_granted(), platform::always_granted()).release();
  ThreadOwner owner;
  std::vector<std::shared_ptr<ThreadRecordingResponder>> responders;
  for (int i = 0; i < kCalls; ++i) {
    auto responder = std::make_shared<ThreadRecordingResponder>();
    responders.push_back(responder);
    spawn_check_permissions(
        owner, *granted,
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

// A desktop whose grants the test sets; counts requests and grants on a successful one.
class DesktopPermissions final : public platform::Permissions {
 public:
  bool accessibility = true;
  bool screen_recording = false;
  std::optional<std::string> request_error;  // what request() fails with, if anything
  std::vector<platform::Permission> requests;

  bool granted(platform::Permission p) override {
    std::lock_guard lock(mutex_);
    return p == platform::Permission::accessibility ? accessibility : screen_recording;
  }
  Status request(platform::Permission p) override {
    std::lock_guard lock(mutex_);
    requests.push_back(p);
    if (request_error) return make_error(*request_error);
    (p == platform::Permission::accessibility ? accessibility : screen_recording) = true;
    return ok_status();
  }

 private:
  std::mutex mutex_;
};

// Keeps the request threads' bodies so the test runs them when it chooses.
struct HeldThreads {
  testing::FakeWorkOwner owner;
  std::vector<testing::FakeWorkOwner::Work>& bodies = owner.threads;
  bool refuse = false;
  WorkOwner& starter() {
    owner.refuse = refuse ? "failed to spawn thread: no threads" : "";
    return owner;
  }
  void run_all() {
    auto all = std::move(bodies);
    bodies.clear();
    for (auto& thread : all) thread.body();
  }
};

std::string open_settings(DesktopPermissions& desktop, const std::string& args, WorkOwner& start) {
  auto responder = std::make_shared<testing::FakeResponder>();
  shell::CommandCall call{"open_permissions_settings", boost::json::parse(args), "main", responder};
  run_open_permissions_settings(desktop, call, start);
  EXPECT_EQ(responder->answers(), 1);
  return responder->resolved() ? boost::json::serialize(*responder->resolved())
                               : "rejected: " + responder->rejected().value_or("");
}

std::string check(DesktopPermissions& desktop) {
  auto responder = std::make_shared<testing::FakeResponder>();
  shell::CommandCall call{"check_permissions", boost::json::object{}, "main", responder};
  run_check_permissions(desktop, call);
  return boost::json::serialize(*responder->resolved());
}

TEST(PermissionCommands, CheckAnswersWhatTheDesktopGrantsBeforeAndAfterARequest) {
  DesktopPermissions desktop;
  HeldThreads threads;
  testing::RecordedLines lines;
  EXPECT_EQ(check(desktop), R"({"accessibility":true,"screenRecording":false})");

  EXPECT_EQ(open_settings(desktop, R"({"typeName":"screenRecording"})", threads.starter()), "null");
  // The answer does not wait for the desktop's dialog.
  ASSERT_EQ(threads.bodies.size(), 1u);
  EXPECT_EQ(check(desktop), R"({"accessibility":true,"screenRecording":false})");
  threads.run_all();
  EXPECT_EQ(check(desktop), R"({"accessibility":true,"screenRecording":true})");
  EXPECT_EQ(lines.out_text(), "Opening permissions settings for: screenRecording\n");
  EXPECT_EQ(lines.err_text(), "");
}

TEST(PermissionCommands, OpenSettingsAsksTheDesktopOnlyForAMissingPermission) {
  struct Case {
    const char* name;
    const char* type_name;
    bool accessibility;
    bool screen_recording;
    std::size_t requests;
  };
  for (const Case& c : {
           Case{"missing screen recording", "screenRecording", true, false, 1},
           Case{"missing accessibility", "accessibility", false, true, 1},
           Case{"granted already", "screenRecording", true, true, 0},
           Case{"no such permission", "camera", false, false, 0},
           Case{"empty name", "", false, false, 0},
       }) {
    DesktopPermissions desktop;
    desktop.accessibility = c.accessibility;
    desktop.screen_recording = c.screen_recording;
    HeldThreads threads;
    testing::RecordedLines lines;
    const std::string args = std::string(R"({"typeName":")") + c.type_name + "\"}";
    EXPECT_EQ(open_settings(desktop, args, threads.starter()), "null") << c.name;
    threads.run_all();
    EXPECT_EQ(desktop.requests.size(), c.requests) << c.name;
    EXPECT_EQ(lines.out_text(),
              std::string("Opening permissions settings for: ") + c.type_name + "\n")
        << c.name;
  }
}

TEST(PermissionCommands, ASecondPressWhileTheDesktopAsksAsksNothingMore) {
  DesktopPermissions desktop;
  HeldThreads threads;
  const char* args = R"({"typeName":"screenRecording"})";
  open_settings(desktop, args, threads.starter());
  open_settings(desktop, args, threads.starter());
  EXPECT_EQ(threads.bodies.size(), 1u);
  // Once the desktop has answered (here: refused), a new press asks again.
  desktop.request_error = "the user closed the dialog";
  testing::RecordedLines lines;
  threads.run_all();
  EXPECT_EQ(lines.err_text(),
            "Permission request failed: screenRecording: the user closed the dialog\n");
  open_settings(desktop, args, threads.starter());
  EXPECT_EQ(threads.bodies.size(), 1u);
  threads.run_all();
  EXPECT_EQ(desktop.requests.size(), 2u);
}

TEST(PermissionCommands, ARequestThreadThatCannotStartIsReportedAndLeavesNoPendingRequest) {
  DesktopPermissions desktop;
  HeldThreads threads;
  threads.refuse = true;
  testing::RecordedLines lines;
  const char* args = R"({"typeName":"screenRecording"})";
  EXPECT_EQ(open_settings(desktop, args, threads.starter()), "null");
  EXPECT_EQ(lines.err_text(),
            "Permission request failed: screenRecording: failed to spawn thread: no threads\n");
  threads.refuse = false;
  open_settings(desktop, args, threads.starter());
  threads.run_all();
  EXPECT_EQ(desktop.requests.size(), 1u);
}

}  // namespace
}  // namespace pellwick::tracker
