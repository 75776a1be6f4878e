#pragma once
// A CorePort that starts nothing and records what the core asked for: the order of the
// start-up wires, the loop starts, the fetches, the uploads before quitting and the last idle
// gap handed on. Its permissions grant both and ask nothing. Any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/permissions.h"
#include "tracker/core_port.h"

namespace pellwick::testing {

class RecordingPort final : public tracker::CorePort {
 public:
  void start_idle_watcher(const tracker::IdleWatchContext&) override { record("idle"); }
  void on_idle_gap_detected(const tracker::TimerContext&, std::uint64_t gap_secs) override {
    std::lock_guard lock(mutex_);
    gap_ = gap_secs;
  }
  void start_capture_loop(const tracker::LoopContext&) override { record("capture"); }
  void start_activity_loop(const tracker::LoopContext&) override { record("activity"); }
  void spawn_pending_upload() override { record("upload"); }
  void spawn_daily_session_sync() override { record("fetch"); }
  void start_upload_loop() override { record("loop"); }
  void upload_and_quit() override { record("upload_and_quit"); }
  platform::Permissions& permissions() override { return *permissions_; }

  // Every wire used so far, in order, by name.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const std::string& call : calls_) n += call == name ? 1 : 0;
    return n;
  }
  std::uint64_t gap() const {
    std::lock_guard lock(mutex_);
    return gap_;
  }

 private:
  void record(const char* name) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::uint64_t gap_ = 0;
  std::unique_ptr<platform::Permissions> permissions_ =
      platform::make_permissions(platform::always_granted(), platform::always_granted());
};

}  // namespace pellwick::testing
