#include "app/test_hooks.h"

#ifdef PELLWICK_AUTOMATION
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/linux/wake_fd.h"
#include "tracker/idle_watcher.h"
#include "tray/tray_menu.h"
#endif

namespace pellwick::app {

#ifdef PELLWICK_AUTOMATION
namespace {

// A pipe line "idle_gap <seconds>": the idle watcher saw input again after that many seconds.
constexpr std::string_view kIdleGapLine = "idle_gap ";

class EventLogShell final : public shell::Shell {
 public:
  EventLogShell(shell::Shell& inner, std::FILE* log) : inner_(inner), log_(log) {}
  ~EventLogShell() override { std::fclose(log_); }
  EventLogShell(const EventLogShell&) = delete;
  EventLogShell& operator=(const EventLogShell&) = delete;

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
  void set_tray_text(const std::string& text) override { inner_.set_tray_text(text); }
  Status create_tray(const RgbaImage& image, shell::TrayMenuHandler handler) override {
    return inner_.create_tray(image, std::move(handler));
  }
  Result<std::string> app_data_dir() override { return inner_.app_data_dir(); }
  void post_to_main(std::function<void()> task) override { inner_.post_to_main(std::move(task)); }
  void request_exit(int code) override { inner_.request_exit(code); }
  [[noreturn]] void exit_process(int code) override {
    inner_.exit_process(code);
    std::abort();  // not reached: the call ends the process
  }

 private:
  shell::Shell& inner_;
  std::FILE* log_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<shell::Shell> wrap_shell_for_tests(shell::Shell& shell) {
  const char* path = std::getenv("PELLWICK_TEST_EVENT_LOG");
  if (path == nullptr || *path == '\0') return nullptr;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return nullptr;
  return std::make_unique<EventLogShell>(shell, log);
}

Status apply_test_configuration(config::AppConfig& config) {
  const char* url = std::getenv("PELLWICK_TEST_SERVER_URL");
  if (url == nullptr || *url == '\0') return ok_status();
  return config::use_server_url(config, url);
}

namespace {

// Reads the fifo's lines until `wake` is raised. The fifo is opened without waiting for a
// writer and read when poll says so, beside `wake`: a blocking open or read would hold the
// thread past the shut-down. After a writer closes, the fifo is opened anew for the next one.
void read_tray_fifo(tracker::App& app, const std::string& path, const platform::WakeFd& wake) {
  // Opened for reading and writing: the reader holds a writer end of its own, so the pipe never
  // reports a writer's end and is never closed and opened again between two writers, which
  // would drop what a writer wrote just then (its data goes when the last end closes).
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  std::string pending;
  char buf[256];
  while (!wake.raised()) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || wake.raised()) break;
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string id = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (id.rfind(kIdleGapLine, 0) == 0) {
        const std::uint64_t gap = std::strtoull(id.c_str() + kIdleGapLine.size(), nullptr, 10);
        app.work().post_to_main([&app, gap] { tracker::notify_idle_gap(app.shell, gap); });
        continue;
      }
      app.work().post_to_main(
          [&app, id = std::move(id)] { tray::handle_tray_menu_event(app.timer(), id); });
    }
  }
  close(fd);
}

}  // namespace

void start_test_hooks(tracker::App& app) {
  const char* env = std::getenv("PELLWICK_TEST_TRAY_FIFO");
  if (env == nullptr || *env == '\0') return;
  auto wake = std::make_shared<platform::WakeFd>();
  app.work().wake_at_stop([wake] { wake->raise(); });
  (void)app.work().start_thread(
      "test hooks", [&app, path = std::string(env), wake] { read_tray_fifo(app, path, *wake); });
}

void report_threads_at_exit() {
  const char* path = std::getenv("PELLWICK_TEST_EXIT_THREADS");
  if (path == nullptr || *path == '\0') return;
  std::string names;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names += name + "\n";
  }
  std::ofstream(path, std::ios::trunc) << names;
}

#else

std::unique_ptr<shell::Shell> wrap_shell_for_tests(shell::Shell&) { return nullptr; }
Status apply_test_configuration(config::AppConfig&) { return ok_status(); }
void start_test_hooks(tracker::App&) {}
void report_threads_at_exit() {}

#endif

}  // namespace pellwick::app
