#pragma once
// The state every thread of the core shares: the live monitor flags and the database path.
// Created once at start-up and never replaced; destroyed at a clean exit once every thread that
// uses it has ended.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace pellwick {

// Every field is an atomic; no lock covers the record and no operation needs two fields to
// change together. Flags change by exchange so that a loop starter can start its loop once.
struct MonitorFlags {
  std::atomic<std::uint64_t> last_input_secs{0};  // seconds since the epoch
  std::atomic<std::uint64_t> keyboard_count{0};   // only ever zeroed; stored as keyboard_events
  std::atomic<std::uint64_t> input_count{0};      // polls that saw new input; mouse_events
  // The timer runs: loops and watcher work. Whoever sets it calls wake_idle_watcher(): the idle
  // watcher waits for it before its first reading.
  std::atomic<bool> running{false};
  // The program is closing: the idle watcher ends. Set once, with wake_idle_watcher().
  std::atomic<bool> closing{false};
  // Moves, and wakes its waiters, each time `running` or `closing` is set: the idle watcher
  // waits on it before its first reading.
  std::atomic<std::uint32_t> watcher_wakes{0};
  std::atomic<bool> capture_running{false};   // a capture loop thread is alive
  std::atomic<bool> activity_running{false};  // an activity loop thread is alive

  explicit MonitorFlags(std::uint64_t start_secs) : last_input_secs(start_secs) {}

  void wake_idle_watcher() {
    watcher_wakes.fetch_add(1);
    watcher_wakes.notify_all();
  }
};

// The path's mutex is a leaf: held only to copy or set the path, so it may be taken under any
// other lock (the session lock of timer control takes it through open_app_database).
struct AppState {
  std::shared_ptr<MonitorFlags> monitor;

  // Empty until start-up stores the database path; never changed afterwards.
  std::filesystem::path db_path() const {
    std::lock_guard lock(path_mutex_);
    return path_;
  }
  void set_db_path(std::filesystem::path path) {
    std::lock_guard lock(path_mutex_);
    path_ = std::move(path);
  }

 private:
  mutable std::mutex path_mutex_;
  std::filesystem::path path_;
};

}  // namespace pellwick
