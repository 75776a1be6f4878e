#pragma once
// A headless desktop session for one test suite, started by a script of tests/support/ in a
// directory of its own and in a process group of its own; the whole group is stopped and the
// directory removed when the object goes.
//
// HeadlessSession::sway(): tests/support/headless-sway; ready when its socket appears, which
// socket() then names (fit for WAYLAND_DISPLAY).
// HeadlessSession::gnome(): tests/support/headless-gnome, its home prepared first by the caller;
// ready when it writes DIR/ready;
// session_bus() names its session bus (fit for DBUS_SESSION_BUS_ADDRESS).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/spawn_in_group.h"

extern char** environ;

namespace pellwick::testing {

class HeadlessSession {
 public:
  // Whether `program` is installed (the test is skipped where it is not, and fails under CI).
  static bool installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
  }

  static std::unique_ptr<HeadlessSession> sway() {
    auto session = std::make_unique<HeadlessSession>("headless-sway");
    session->wait_ready([&s = *session] {
      for (const auto& entry : std::filesystem::directory_iterator(s.dir_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
          s.socket_ = entry.path().string();
          return true;
        }
      }
      return false;
    });
    return session;
  }

  // `prepare_home` runs on the session's home directory before the Shell starts.
  static std::unique_ptr<HeadlessSession> gnome(
      const std::function<void(const std::string&)>& prepare_home = nullptr) {
    auto session = std::make_unique<HeadlessSession>("headless-gnome", [&](const std::string& dir) {
      std::filesystem::create_directories(dir + "/home");
      if (prepare_home) prepare_home(dir + "/home");
    });
    session->wait_ready([&s = *session] { return std::filesystem::exists(s.dir_ + "/ready"); });
    return session;
  }

  explicit HeadlessSession(const std::string& script_name,
                           const std::function<void(const std::string&)>& prepare = nullptr) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "pellwick-desktop-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    if (prepare) prepare(dir_);
    log_ = dir_ + ".log";
    const std::string script = std::string(PELLWICK_SOURCE_DIR) + "/tests/support/" + script_name;
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(dir_.c_str()), nullptr};
    pid_ = spawn_in_group(script, argv, environ, log_);
  }

  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  ~HeadlessSession() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      // A session that does not end on its own within a while is killed, group and all.
      int status = 0;
      (void)eventually([&] { return waitpid(pid_, &status, WNOHANG) != 0; },
                       std::chrono::seconds(10));
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    if (!log_.empty()) std::filesystem::remove(log_, ignored);
  }

  bool ready() const { return ready_; }
  const std::string& dir() const { return dir_; }
  const std::string& socket() const { return socket_; }
  std::string session_bus() const { return "unix:path=" + dir_ + "/session_bus"; }

  // What the session wrote, for a failure message.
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
  // Polls `is_ready` until it holds, the script exits, or `limit` passes (a guard against a
  // hang, far above a start on a loaded machine).
  void wait_ready(const std::function<bool()>& is_ready,
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    if (pid_ <= 0) return;
    (void)eventually(
        [&] {
          if (is_ready()) {
            ready_ = true;
            return true;
          }
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return false;
        },
        limit);
  }

  std::string dir_;
  std::string log_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace pellwick::testing
