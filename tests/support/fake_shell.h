/*
 * All state sits behind one mutex, so the core may call in from any thread while the test reads
 * copies through its accessors. click_tray, fire and run_posted hand control back to core code.
 * Each copies what it needs under the lock and calls it after releasing it, so a handler that
 * calls back into the shell does not block on the mutex. Window calls and request_exit are
 * recorded as strings such as "show:<label>" in calls(), while emit goes to emitted().
 * FakeResponder counts answers and lets a test block until a task command answers.
 */
#pragma once
// A Shell that records what the core asks of it. Posted tasks and core listeners run only
// when the test says so. exit_process throws ProcessExit so that a test can observe it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace pellwick::testing {

// Thrown by exit_process and carries the exit code to the test's catch.
struct ProcessExit {
  int code;
};

class FakeShell : public shell::Shell {
 public:
  struct Emitted {
    std::string event;
    boost::json::value payload;
  };

  void emit(const std::string& event, boost::json::value payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back({event, std::move(payload)});
  }
  shell::ListenerId listen(const std::string& event, shell::EventListener listener) override {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are never reused, so unlisten with an old id cannot remove a later
    // listener.
    listeners_[++next_id_] = {event, std::move(listener)};
    return next_id_;
  }
  void unlisten(shell::ListenerId id) override {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  }

  // Only labels given to add_window exist; show_window and the other window calls never add one.
  bool has_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.count(std::string(label)) > 0;
  }
  void show_window(std::string_view label) override { log("show:" + std::string(label)); }
  void hide_window(std::string_view label) override { log("hide:" + std::string(label)); }
  void focus_window(std::string_view label) override { log("focus:" + std::string(label)); }

  void set_tray_menu(std::vector<shell::TrayMenuItem> items) override {
    std::lock_guard lock(mutex_);
    menu_ = std::move(items);
    // Every call is counted, even one with an identical menu, so a test can see each time the menu
    // was set.
    ++menu_sets_;
  }
  void set_tray_image(const RgbaImage& image) override {
    std::lock_guard lock(mutex_);
    tray_image_ = image;
    ++image_sets_;
  }
  Status create_tray(const RgbaImage& image, shell::TrayMenuHandler handler) override {
    std::lock_guard lock(mutex_);
    // With a failure set by fail_tray, the image and handler are left untouched and tray_created
    // stays false.
    if (!tray_error_.empty()) return make_error(tray_error_);
    tray_image_ = image;
    tray_handler_ = std::move(handler);
    tray_created_ = true;
    return ok_status();
  }
  Result<std::string> app_data_dir() override {
    std::lock_guard lock(mutex_);
    // An empty data dir, the default, plays a machine without a home directory.
    if (data_dir_.empty()) return make_error("no home directory");
    return data_dir_;
  }
  void post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  void request_exit(int code) override { log("request_exit:" + std::to_string(code)); }
  [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }

  // ---- test side ----
  void add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  // set_data_dir and fail_tray write without the lock, so they belong before the core starts using
  // the shell.
  void set_data_dir(std::string dir) { data_dir_ = std::move(dir); }
  void fail_tray(std::string error) { tray_error_ = std::move(error); }

  std::vector<Emitted> emitted() {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // A filtered copy, kept in the order of emission.
  std::vector<Emitted> emitted(const std::string& event) {
    std::lock_guard lock(mutex_);
    std::vector<Emitted> out;
    for (const Emitted& e : emitted_) {
      if (e.event == event) out.push_back(e);
    }
    return out;
  }
  void clear_emitted() {
    std::lock_guard lock(mutex_);
    emitted_.clear();
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  std::vector<shell::TrayMenuItem> menu() {
    std::lock_guard lock(mutex_);
    return menu_;
  }
  int menu_sets() {
    std::lock_guard lock(mutex_);
    return menu_sets_;
  }
  int image_sets() {
    std::lock_guard lock(mutex_);
    return image_sets_;
  }
  RgbaImage tray_image() {
    std::lock_guard lock(mutex_);
    return tray_image_;
  }
  bool tray_created() {
    std::lock_guard lock(mutex_);
    return tray_created_;
  }
  // Chooses a tray menu item as the user would.
  void click_tray(const std::string& id) {
    shell::TrayMenuHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = tray_handler_;
    }
    handler(id);
  }
  // Delivers an event to the core listeners of that name, as the main loop would.
  void fire(const std::string& event, const boost::json::value& payload) {
    // Listeners are copied so that one which calls listen or unlisten while it runs neither blocks
    // on the mutex nor breaks the loop. They run in id order.
    std::vector<shell::EventListener> hit;
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, entry] : listeners_) {
        if (entry.first == event) hit.push_back(entry.second);
      }
    }
    for (auto& l : hit) l(payload);
  }
  std::size_t listener_count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        listeners_.begin(), listeners_.end(), [&](auto& kv) { return kv.second.first == event; }));
  }
  // Runs the tasks posted so far, in order.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // The swap takes only the tasks posted so far. Tasks that these tasks post wait for the next
      // run_posted.
      tasks.swap(posted_);
    }
    for (auto& t : tasks) t();
  }

 private:
  void log(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::map<shell::ListenerId, std::pair<std::string, shell::EventListener>> listeners_;
  shell::ListenerId next_id_ = 0;
  std::set<std::string> windows_;
  std::vector<std::string> calls_;
  std::vector<shell::TrayMenuItem> menu_;
  int menu_sets_ = 0;
  int image_sets_ = 0;
  RgbaImage tray_image_;
  bool tray_created_ = false;
  std::string tray_error_;
  shell::TrayMenuHandler tray_handler_;
  std::string data_dir_;
  std::deque<std::function<void()>> posted_;
};

// Records the one answer of a call; wait() blocks until it arrives (for task commands).
class FakeResponder : public shell::Responder {
 public:
  void resolve(boost::json::value answer) override {
    std::lock_guard lock(mutex_);
    // resolve and reject both count, so answers() above 1 shows a call that was answered twice.
    // Only the latest value of each kind is kept.
    ++answers_;
    resolved_ = std::move(answer);
    cv_.notify_all();
  }
  void reject(std::string error_text) override {
    std::lock_guard lock(mutex_);
    ++answers_;
    rejected_ = std::move(error_text);
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // Returns false after 10 seconds without an answer, so a lost answer fails the test instead of
    // hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_ > 0; });
  }
  int answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::optional<boost::json::value> resolved() {
    std::lock_guard lock(mutex_);
    return resolved_;
  }
  std::optional<std::string> rejected() {
    std::lock_guard lock(mutex_);
    return rejected_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int answers_ = 0;
  std::optional<boost::json::value> resolved_;
  std::optional<std::string> rejected_;
};

}  // namespace pellwick::testing
