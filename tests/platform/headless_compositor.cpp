#include "headless_compositor.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

extern char** environ;

namespace pellwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUser = "pellwick-wayland-test";

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `argv` with `env` (PATH is searched) and waits for it; its exit status or -1.
int spawn_and_wait(std::vector<std::string> argv, std::vector<std::string> env) {
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> current_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The unprivileged user the compositor runs as when we are root; created on first use.
Result<passwd> compositor_user() {
  if (getpwnam(kUser) == nullptr) {
    const int status = spawn_and_wait(
        {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", kUser},
        current_env());
    // Another test process may have created it in the meantime.
    if (getpwnam(kUser) == nullptr) {
      return Error{"useradd " + std::string(kUser) + " failed: " + std::to_string(status)};
    }
  }
  return *getpwnam(kUser);
}

// Waits until `find` gives a path; the limit only ends a compositor that never starts.
fs::path wait_for(const std::function<fs::path()>& find, pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::path found = find(); !found.empty()) return found;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return {};
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

fs::path first_socket(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && entry.is_socket(ec)) return entry.path();
  }
  return {};
}

// The pid in the lock file /tmp/.X<number>-lock of X display `number`, 0 when there is none. An
// X server, or the compositor that runs XWayland, writes its own pid there.
pid_t display_holder(const std::string& number) {
  std::ifstream lock("/tmp/.X" + number + "-lock");
  long pid = 0;
  if (!(lock >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Whether X display `number` is held by a running server.
bool display_in_use(const std::string& number) {
  const pid_t pid = display_holder(number);
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace

bool have_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Result<std::unique_ptr<HeadlessCompositor>> HeadlessCompositor::start(
    Kind kind, const std::vector<std::string>& kwin_apps) {
  const std::string program = kind == Kind::kSway ? "sway" : "kwin_wayland";
  if (!have_program(program)) return Error{program + " is not installed"};
  std::unique_ptr<HeadlessCompositor> c(new HeadlessCompositor());
  std::string dir_template = (fs::temp_directory_path() / "pellwick-wayland-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) return Error{"mkdtemp failed"};
  c->dir_ = dir_template;

  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    Result<passwd> user = compositor_user();
    if (!user) return std::move(user).take_error();
    uid = user->pw_uid;
    gid = user->pw_gid;
    if (chown(c->dir_.c_str(), uid, gid) != 0) return Error{"chown of the runtime folder failed"};
  }
  std::string binary = program;
  if (kind == Kind::kSway) {
    std::ofstream(c->dir_ / "config") << "xwayland force\n"
                                      << "output HEADLESS-1 resolution 1280x720\n";
  } else {
    // KWin's file capability keeps a process from being traced or inheriting its environment's
    // library paths; a copy without it, under the same name, runs as any user.
    fs::create_directories(c->dir_ / "bin");
    fs::copy_file("/usr/bin/kwin_wayland", c->dir_ / "bin" / "kwin_wayland");
    binary = (c->dir_ / "bin" / "kwin_wayland").string();
  }

  std::vector<std::string> env = {
      "HOME=" + c->dir_.string(),
      "XDG_RUNTIME_DIR=" + c->dir_.string(),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_CONFIG_HOME=" + (c->dir_ / "config-home").string(),
      "WLR_BACKENDS=headless",
      "WLR_LIBINPUT_NO_DEVICES=1",
      "WLR_RENDERER=pixman",
      "QT_QPA_PLATFORM=offscreen",
      "KWIN_COMPOSE=Q",
  };
  std::vector<std::string> argv;
  if (kind == Kind::kSway) {
    argv = {binary, "-c", (c->dir_ / "config").string()};
  } else {
    // KWin wants a session bus; ours lets the test (root) reach KWin's scripting through it.
    const fs::path bus = c->dir_ / "bus";
    c->session_bus_ = "unix:path=" + bus.string();
    std::ofstream(c->dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig><type>session</type><listen>" << c->session_bus_
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + c->session_bus_);
    argv = {"sh",
            "-c",
            "dbus-daemon --nofork --config-file=\"$1\" & "
            "while [ ! -S \"$2\" ]; do sleep 0.05; done; "
            "conf=$1 bus=$2 kwin=$3; shift 3; "
            "exec \"$kwin\" --virtual --xwayland --socket wayland-0 \"$@\"",
            "sh",
            (c->dir_ / "bus.conf").string(),
            bus.string(),
            binary};
    argv.insert(argv.end(), kwin_apps.begin(), kwin_apps.end());
  }
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  const std::string log_path = (c->dir_ / "compositor.log").string();

  const pid_t pid = fork();
  if (pid < 0) return Error{"fork failed"};
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    setsid();
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  c->pid_ = pid;
  c->uid_ = uid;
  const fs::path dir = c->dir_;
  const fs::path socket = wait_for([&] { return first_socket(dir, "wayland-"); }, pid);
  if (socket.empty()) return Error{program + " did not start:\n" + c->log()};
  c->wayland_display_ = socket.string();
  if (kind == Kind::kSway) {
    const fs::path ipc = wait_for([&] { return first_socket(dir, "sway-ipc."); }, pid);
    if (ipc.empty()) return Error{"sway has no IPC socket:\n" + c->log()};
    c->swaysock_ = ipc.string();
  }
  return c;
}

HeadlessCompositor::~HeadlessCompositor() {
  for (const pid_t client : clients_) {
    ::kill(client, SIGKILL);
    int status = 0;
    while (waitpid(client, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid_ > 0) {
    // The compositor, XWayland and every client it started share its process group. KWin may
    // stay on after SIGTERM while its XWayland goes; what is left then is killed.
    ::kill(-pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
  // An XWayland run by a user other than root leaves its keymap as /tmp/server-<display>.xkm,
  // which would keep another user's X server on that display number from starting. The user
  // is shared with the compositors of other test processes (and of a second copy of the suite),
  // whose X servers may be writing or reading their own keymap file right now: only the files of
  // displays that no running server holds go.
  if (::geteuid() == 0 && uid_ != 0) {
    for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
      const std::string name = entry.path().filename().string();
      struct stat info {};
      if (name.rfind("server-", 0) == 0 && entry.path().extension() == ".xkm" &&
          ::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == uid_ &&
          !display_in_use(entry.path().stem().string().substr(7))) {
        fs::remove(entry.path(), ec);
      }
    }
  }
}

std::vector<std::string> HeadlessCompositor::client_env() const {
  std::vector<std::string> env;
  for (std::string& e : current_env()) {
    if (e.rfind("WAYLAND_DISPLAY=", 0) != 0 && e.rfind("SWAYSOCK=", 0) != 0 &&
        e.rfind("DISPLAY=", 0) != 0) {
      env.push_back(std::move(e));
    }
  }
  env.push_back("WAYLAND_DISPLAY=" + wayland_display_);
  if (!swaysock_.empty()) env.push_back("SWAYSOCK=" + swaysock_);
  return env;
}

Status HeadlessCompositor::start_client(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = client_env();
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);
  pid_t pid = -1;
  if (posix_spawnp(&pid, c_args[0], nullptr, nullptr, c_args.data(), c_env.data()) != 0) {
    return Error{argv[0] + " could not be started"};
  }
  clients_.push_back(pid);
  return ok_status();
}

Status HeadlessCompositor::run(const std::vector<std::string>& argv) const {
  const int status = spawn_and_wait(argv, client_env());
  if (status != 0) return Error{argv[0] + " exited with " + std::to_string(status)};
  return ok_status();
}

Status HeadlessCompositor::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"swaymsg", "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv);
}

std::optional<int> HeadlessCompositor::x_display() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    const std::string number = name.substr(2, name.size() - 2 - 5);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    if (display_holder(number) == pid_) return std::stoi(number);
  }
  return std::nullopt;
}

fs::path HeadlessCompositor::keymap_file(int display) {
  return "/tmp/server-" + std::to_string(display) + ".xkm";
}

std::string HeadlessCompositor::log() const {
  std::ifstream in(dir_ / "compositor.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace pellwick::testing
