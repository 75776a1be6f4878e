#include "app/test_hooks.h"

#ifdef PELLWICK_AUTOMATION
#include <pthread.h>
#include <signal.h>

#include <boost/json/serialize.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "tracker/tray_menu.h"
#endif

namespace pellwick::app {

#ifdef PELLWICK_AUTOMATION
namespace {

class EventLogShell final : public shell::Shell {
 public:
  EventLogShell(shell::Shell& inner, std::FILE* log) : inner_(inner), log_(log) {}

  void emit(const std::string& event, boost::json::value payload) override {
    {
      std::lock_guard lock(mutex_);
      const std::string line = event + " " + boost::json::serialize(payload) + "\n";
      std::fwrite(line.data(), 1, line.size(), log_);
      std::fflush(log_);
    }
    inner_.emit(event, std::move(payload));
  }
  shell::ListenerId listen(const std::string& event, shell::EventListener listener) override {
    return inner_.listen(event, std::move(listener));
  }
  void unlisten(shell::ListenerId id) override { inner_.unlisten(id); }
  bool has_window(std::string_view label) override { return inner_.has_window(label); }
  void show_window(std::string_view label) override { inner_.show_window(label); }
  void hide_window(std::string_view label) override { inner_.hide_window(label); }
  void focus_window(std::string_view label) override { inner_.focus_window(label); }
  void set_tray_menu(std::vector<shell::TrayMenuItem> items) override {
    inner_.set_tray_menu(std::move(items));
  }
  void set_tray_image(const RgbaImage& image) override { inner_.set_tray_image(image); }
  Status create_tray(const RgbaImage& image, shell::TrayMenuHandler handler) override {
    return inner_.create_tray(image, std::move(handler));
  }
  Result<std::string> app_data_dir() override { return inner_.app_data_dir(); }
  void post_to_main(std::function<void()> task) override { inner_.post_to_main(std::move(task)); }
  void request_exit(int code) override { inner_.request_exit(code); }
  [[noreturn]] void exit_process(int code) override { inner_.exit_process(code); }

 private:
  shell::Shell& inner_;
  std::FILE* log_;
  std::mutex mutex_;
};

sigset_t quit_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

void prepare_test_hooks() {
  const sigset_t set = quit_signal();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

shell::Shell& wrap_shell_for_tests(shell::Shell& shell) {
  const char* path = std::getenv("PELLWICK_TEST_EVENT_LOG");
  if (path == nullptr || *path == '\0') return shell;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return shell;
  return *new EventLogShell(shell, log);
}

void start_test_hooks(tracker::App& app) {
  std::thread([&app] {
    const sigset_t set = quit_signal();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      app.shell.post_to_main([&app] { tracker::handle_tray_menu_event(app, "quit"); });
    }
  }).detach();
}

#else

void prepare_test_hooks() {}
shell::Shell& wrap_shell_for_tests(shell::Shell& shell) { return shell; }
void start_test_hooks(tracker::App&) {}

#endif

}  // namespace pellwick::app
