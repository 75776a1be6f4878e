#pragma once
// A headless sway for one test suite, started by tests/support/headless-sway in a runtime
// directory of its own. The socket is announced by its file appearing; the compositor is
// stopped and its directory removed when the object goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace pellwick::testing {

class HeadlessSway {
 public:
  // Whether sway is installed (the test is skipped where it is not, and fails under CI).
  static bool available() { return std::system("command -v sway >/dev/null 2>&1") == 0; }

  // Starts sway; socket() is empty when it did not come up within `limit` (a guard against a
  // hang, far above a start on a loaded machine) or exited first.
  explicit HeadlessSway(std::chrono::seconds limit = std::chrono::seconds(90)) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pellwick-sway-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string script = std::string(PELLWICK_SOURCE_DIR) + "/tests/support/headless-sway";
    const std::string log = dir_ + "/../" + fs::path(dir_).filename().string() + ".log";
    log_ = log;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(dir_.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, script.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
          socket_ = entry.path().string();
          return;
        }
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  ~HeadlessSway() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    if (!log_.empty()) std::filesystem::remove(log_, ignored);
  }

  // The socket's absolute path, fit for WAYLAND_DISPLAY; empty when sway did not start.
  const std::string& socket() const { return socket_; }
  // What sway wrote, for a failure message.
  std::string log() const {
    std::string text;
    if (FILE* f = std::fopen(log_.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }

 private:
  std::string dir_;
  std::string log_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace pellwick::testing
