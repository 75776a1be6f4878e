// The real program under the test display: start-up, the sign-in prompt, the stale-session
// close, the exit held by a pending screenshot, clean ends on signals, one instance per data
// directory and the tray as a StatusNotifier host sees it. Each case runs the executable with its
// own HOME and XDG folders; events are read from the test build's event log, the quit window from
// the X server, and Quit is chosen through the test build's tray pipe (there is no tray host).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/status_notifier_watcher.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/closed_port.h"
#include "support/eventually.h"

extern char** environ;

namespace pellwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test display";
    char pattern[] = "/tmp/pellwick-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* d : {"home", "data", "config", "cache", "runtime"})
      fs::create_directory(root_ / d);
    chmod((root_ / "runtime").c_str(), 0700);
    data_dir_ = root_ / "data" / "com.morvane.pellwick";
    db_path_ = data_dir_ / "auth_v2.db";
    fifo_ = root_ / "tray.fifo";
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    ASSERT_TRUE(no_server_.ok());
  }
  void TearDown() override {
    stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void launch() { pid_ = spawn(""); }
  // Starts the program with its output in stdout<tag>.txt and stderr<tag>.txt; `extra_env_`
  // replaces the inherited entries of the same names.
  pid_t spawn(const std::string& tag) {
    std::vector<std::string> env;
    auto replaced = [&](const std::string& kv) {
      for (const std::string& extra : extra_env_) {
        if (kv.substr(0, kv.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 ||
          kv.rfind("PELLWICK_TEST_SERVER_URL=", 0) == 0 || replaced(kv)) {
        continue;
      }
      env.push_back(kv);
    }
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("PELLWICK_TEST_EVENT_LOG=" + (root_ / "events.log").string());
    env.push_back("PELLWICK_TEST_TRAY_FIFO=" + fifo_.string());
    env.push_back("PELLWICK_TEST_EXIT_THREADS=" + (root_ / ("threads" + tag + ".txt")).string());
    // No server answers these runs, whatever else listens on the compiled-in address.
    env.push_back("PELLWICK_TEST_SERVER_URL=" + no_server_.api_url());
    std::vector<char*> envp;
    for (std::string& kv : env) envp.push_back(kv.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (root_ / ("stdout" + tag + ".txt")).string();
    const std::string err = (root_ / ("stderr" + tag + ".txt")).string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = PELLWICK_PROGRAM;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    started_ms_ = now_ms();
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // Ends the program if it still runs.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit status once the program has ended by itself, or -1 while it runs.
  int wait_exit(std::chrono::milliseconds limit) {
    const int code = wait_exit_of(pid_, limit);
    if (code != -1) pid_ = -1;
    return code;
  }
  static int wait_exit_of(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    const bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // The program's own threads (named by its work owner) that were still there at its clean
  // exit, after the core was destroyed; "no report" when it ended without one (killed, or
  // ended at once because work outlived the shut-down's limit).
  std::vector<std::string> own_threads_left_at_exit() {
    const fs::path report = root_ / "threads.txt";
    if (!fs::exists(report)) return {"no report"};
    static const std::set<std::string> kOwn = {
        "timer tick",     "idle watcher", "capture loop",    "activity loop",
        "upload timer",   "sync task",    "waiting count",   "test hooks",
        "sign-in prompt", "idle worker",  "permission requ", "Secret Service "};
    std::vector<std::string> left;
    std::istringstream lines(read_file(report));
    for (std::string name; std::getline(lines, name);) {
      if (kOwn.contains(name)) left.push_back(name);
    }
    return left;
  }

  // Chooses Quit in the tray menu through the test build's pipe.
  void choose_quit() { choose("quit"); }
  void choose(const std::string& item) {
    int fd = -1;
    ASSERT_TRUE(eventually([&] {
      fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the program reads
      return fd >= 0;
    }));
    const std::string line = item + "\n";
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
  }

  std::string events() { return read_file(root_ / "events.log"); }
  std::string out() { return read_file(root_ / "stdout.txt"); }
  bool ticking() { return events().find("time-update ") != std::string::npos; }
  // The timer's ticks so far, one a second.
  std::size_t ticks() { return count_lines_starting(events(), "time-update "); }

  // A database as an earlier run left it.
  store::Database prepare_database() {
    fs::create_directories(data_dir_);
    auto db = store::open_database(db_path_);
    EXPECT_TRUE(db.ok());
    EXPECT_TRUE(store::init_schema(*db).ok());
    return std::move(db).value();
  }

  bool quit_window_visible() { return window_visible("Pending Uploads"); }
  static bool window_visible(const std::string& title) {
    const std::string cmd = "xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // The title of the window that has the input focus, as the window manager reports it.
  static std::string active_window_title() {
    std::string title;
    if (std::FILE* pipe = popen("xdotool getactivewindow getwindowname 2>/dev/null", "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, pipe) != nullptr) title += buf;
      pclose(pipe);
    }
    while (!title.empty() && title.back() == '\n') title.pop_back();
    return title;
  }
  std::string err() { return read_file(root_ / "stderr.txt"); }
  // The only session's is_active and end_time.
  std::pair<std::int64_t, std::int64_t> the_session() {
    auto db = store::open_database(db_path_);
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return {-1, -1};
    auto st = db->query("SELECT is_active, coalesce(end_time, 0) FROM sessions");
    if (!st.ok()) return {-1, -1};
    auto row = st->step();
    EXPECT_TRUE(row.ok() && *row);
    if (!row.ok() || !*row) return {-1, -1};
    return {*st->column_int64(0), *st->column_int64(1)};
  }
  void execute(const std::string& sql) {
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->execute(sql).ok()) << sql;
  }

  // The PNG files the tray wrote under the runtime directory.
  std::size_t tray_files() {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry :
         fs::recursive_directory_iterator(root_ / "runtime" / "com.morvane.pellwick", ec)) {
      if (entry.path().extension() == ".png") ++n;
    }
    return n;
  }

  // A stored user whose current project is p1.
  void store_user() {
    store::Database db = prepare_database();
    ASSERT_TRUE(db.execute("INSERT INTO users (uuid, name, email, token, refresh_token, "
                           "current_project_id) VALUES ('u', 'Ada', 'ada@example.org', 'plain', "
                           "'', 'p1')")
                    .ok());
    ASSERT_TRUE(db.execute("INSERT INTO projects (id, name) VALUES ('p1', 'Alpha')").ok());
  }

  ClosedPort no_server_;
  std::vector<std::string> extra_env_;
  std::vector<std::string> args_;  // the program's arguments
  fs::path root_, data_dir_, db_path_, fifo_;
  pid_t pid_ = -1;
  std::int64_t started_ms_ = 0;
};

TEST_F(ProgramTest, FirstStartCreatesTheDatabaseAndDoesNotPromptSignIn) {
  launch();
  ASSERT_TRUE(eventually([&] { return ticking(); })) << read_file(root_ / "stderr.txt");
  ASSERT_TRUE(fs::exists(db_path_));
  {
    auto db = store::open_database(db_path_);
    ASSERT_TRUE(db.ok());
    auto st = db->query(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
        "('users','projects','sessions','pending_screenshots','activity_logs')");
    ASSERT_TRUE(st.ok() && *st->step());
    EXPECT_EQ(*st->column_int64(0), 5);
  }
  // A prompt would come one second after start-up, from a thread started just before the
  // timer's; by the third tick it would be in the log.
  ASSERT_TRUE(eventually([&] { return ticks() >= 3; })) << events();
  EXPECT_EQ(events().find("request-login"), std::string::npos) << events();
  EXPECT_NE(events().find("time-update \"--:--:--\""), std::string::npos) << events();

  const std::string text = out();
  const auto stale =
      text.find("DB: Stopping all active sessions\nDB: Stopped 0 sessions totally\n");
  ASSERT_NE(stale, std::string::npos) << text;
  const auto monitor = text.find("Monitor: ");
  if (monitor != std::string::npos) {
    EXPECT_LT(stale, monitor);
  }

  // Quit with nothing pending ends the program with exit code 0, every thread of its own
  // joined (the idle watcher, blocked on the X server, and the tray pipe's reader too).
  choose_quit();
  EXPECT_EQ(wait_exit(20s), 0);
  EXPECT_EQ(own_threads_left_at_exit(), std::vector<std::string>{})
      << read_file(root_ / "stderr.txt");
}

// A stored user: "request-login" once, about a second after start-up; a session left active
// by the earlier run is closed at its last heartbeat, not at the start-up time.
TEST_F(ProgramTest, StoredUserIsPromptedAndStaleSessionClosed) {
  {
    store::Database db = prepare_database();
    ASSERT_TRUE(db.execute("INSERT INTO users (uuid, name, email, token, refresh_token, "
                           "current_project_id) VALUES ('u', 'Ada', 'ada@example.org', 'plain', "
                           "'', 'p1')")
                    .ok());
    ASSERT_TRUE(db.execute("INSERT INTO projects (id, name) VALUES ('p1', 'Alpha')").ok());
    ASSERT_TRUE(db.execute("INSERT INTO sessions (uuid, project_id, start_time, end_time, "
                           "is_active, idle_seconds, deducted_seconds, status, keyboard_events, "
                           "mouse_events) VALUES ('stale', 'p1', 1000, 2000, 1, 0, 0, 'pending', "
                           "0, 0)")
                    .ok());
  }
  launch();
  ASSERT_TRUE(eventually([&] { return count_lines_starting(events(), "request-login") > 0; }))
      << read_file(root_ / "stderr.txt");
  const std::int64_t prompted_ms = now_ms();
  EXPECT_GE(prompted_ms - started_ms_, 1000);
  // The prompt comes once: two more ticks pass without another.
  const std::size_t ticks_at_prompt = ticks();
  ASSERT_TRUE(eventually([&] { return ticks() >= ticks_at_prompt + 2; })) << events();
  EXPECT_EQ(count_lines_starting(events(), "request-login"), 1u);
  EXPECT_EQ(count_lines_starting(events(), "request-login null"), 1u);

  auto db = store::open_database(db_path_);
  ASSERT_TRUE(db.ok());
  auto st = db->query("SELECT is_active, end_time FROM sessions WHERE uuid = 'stale'");
  ASSERT_TRUE(st.ok() && *st->step());
  EXPECT_EQ(*st->column_int64(0), 0);
  EXPECT_EQ(*st->column_int64(1), 2000);
  // Today's time of the current project, not dashes, once signed in.
  EXPECT_NE(events().find("time-update \"00:00:00\""), std::string::npos) << events();
}

// Quit with one pending screenshot keeps the program running and shows the quit window; a
// second Quit shows it again.
TEST_F(ProgramTest, PendingScreenshotHoldsTheExit) {
  {
    store::Database db = prepare_database();
    ASSERT_TRUE(db.execute("INSERT INTO pending_screenshots (session_uuid, project_id, timestamp, "
                           "image_data) VALUES ('s', 'p1', 1, 'AAAA')")
                    .ok());
  }
  launch();
  ASSERT_TRUE(eventually([&] { return ticking(); })) << read_file(root_ / "stderr.txt");
  EXPECT_FALSE(quit_window_visible());
  // Tray items are handled one after another on the main thread: once the Sign In item that
  // follows a Quit has emitted its "request-login", that Quit has been held.
  auto next_item_handled = [&] {
    const std::size_t before = count_lines_starting(events(), "request-login");
    choose("login");
    return eventually([&] { return count_lines_starting(events(), "request-login") > before; });
  };
  choose_quit();
  EXPECT_TRUE(eventually([&] { return quit_window_visible(); }, 10s));
  EXPECT_TRUE(next_item_handled()) << events();
  EXPECT_TRUE(running());
  choose_quit();
  EXPECT_TRUE(next_item_handled()) << events();
  EXPECT_TRUE(running());
  EXPECT_TRUE(quit_window_visible());
}

// A log-out, `kill` or Ctrl+C ends the program cleanly: exit status 0 and no tray file left.
TEST_F(ProgramTest, TerminationSignalsEndTheProgramCleanly) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    fs::remove(root_ / "events.log");
    launch();
    ASSERT_TRUE(eventually([&] { return ticking() && tray_files() > 0; }))
        << read_file(root_ / "stderr.txt");
    ASSERT_EQ(kill(pid_, signal_number), 0);
    EXPECT_EQ(wait_exit(20s), 0);
    EXPECT_EQ(tray_files(), 0u);
    EXPECT_FALSE(fs::exists(root_ / "runtime" / "com.morvane.pellwick"));
    stop();
  }
}

// A log-out while the timer runs: the session ends at that moment, not at the next start.
TEST_F(ProgramTest, TerminationWhileRunningClosesTheSessionAtOnce) {
  store_user();
  launch();
  ASSERT_TRUE(eventually([&] { return ticking(); })) << read_file(root_ / "stderr.txt");
  choose("start_timer");
  ASSERT_TRUE(eventually([&] { return out().find("DB: Starting session") != std::string::npos; }))
      << out();
  const std::int64_t signalled_ms = now_ms();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(20s), 0);
  EXPECT_EQ(tray_files(), 0u);
  auto db = store::open_database(db_path_);
  ASSERT_TRUE(db.ok());
  auto st = db->query("SELECT is_active, end_time FROM sessions");
  ASSERT_TRUE(st.ok() && *st->step());
  EXPECT_EQ(*st->column_int64(0), 0);
  const std::int64_t end = *st->column_int64(1);
  EXPECT_GE(end, signalled_ms - 1000);
  EXPECT_LE(end, now_ms());
  EXPECT_FALSE(*st->step()) << "one session only";
  // The timer thread and both monitoring loops were asked to stop and ended: nothing is named
  // as left running, and none of the program's threads is left once its core is destroyed.
  EXPECT_EQ(read_file(root_ / "stderr.txt").find("Exit: background work"), std::string::npos)
      << read_file(root_ / "stderr.txt");
  EXPECT_EQ(own_threads_left_at_exit(), std::vector<std::string>{})
      << read_file(root_ / "stderr.txt");
}

// A second start for the same data directory does not track: it brings the running program's
// main window back and ends with 0.
TEST_F(ProgramTest, SecondStartShowsTheRunningOneAndExits) {
  launch();
  ASSERT_TRUE(eventually([&] { return ticking() && window_visible("Pellwick"); }))
      << read_file(root_ / "stderr.txt");
  ASSERT_EQ(std::system(
                "xdotool search --onlyvisible --name '^Pellwick$' windowminimize >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(eventually([] { return !window_visible("Pellwick"); }));

  const pid_t second = spawn("-second");
  EXPECT_EQ(wait_exit_of(second, 30s), 0) << read_file(root_ / "stderr-second.txt");
  EXPECT_TRUE(eventually([] { return window_visible("Pellwick"); }));
  EXPECT_TRUE(running());
  EXPECT_EQ(read_file(root_ / "stdout-second.txt").find("DB: "), std::string::npos);
  EXPECT_EQ(count_lines_starting(out(), "DB: Stopping all active sessions"), 1u);
}

// Where no session bus answers, the lock on the data directory keeps the second start out.
TEST_F(ProgramTest, SecondStartWithoutSessionBusEndsAtOnce) {
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_ / "no-bus").string()};
  launch();
  ASSERT_TRUE(eventually([&] { return ticking(); })) << read_file(root_ / "stderr.txt");
  const pid_t second = spawn("-second");
  EXPECT_EQ(wait_exit_of(second, 30s), 0) << read_file(root_ / "stderr-second.txt");
  EXPECT_TRUE(running());
  EXPECT_EQ(read_file(root_ / "stdout-second.txt").find("DB: "), std::string::npos);
}

// A panel with a StatusNotifier host reads today's time from the item's label, title and
// tooltip (KDE Plasma shows only the tooltip); the accessible name stays the product's.
TEST_F(ProgramTest, TrayItemCarriesTheTimeForStatusNotifierHosts) {
  StatusNotifierWatcher watcher;
  ASSERT_EQ(watcher.start(), "");
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=" + watcher.address()};
  auto property = [&](const char* name) { return watcher.item_property(name).value_or("?"); };
  auto shows = [&](const std::string& text) {
    return property("XAyatanaLabel") == text && property("Title") == text &&
           watcher.item_tooltip_title() == text;
  };

  // Signed out.
  launch();
  ASSERT_TRUE(eventually([&] { return watcher.has_item(); })) << read_file(root_ / "stderr.txt");
  EXPECT_TRUE(eventually([&] { return shows("--:--:--"); }))
      << property("XAyatanaLabel") << " / " << property("Title");
  EXPECT_EQ(property("XAyatanaLabelGuide"), "00:00:00");
  EXPECT_EQ(watcher.item_tooltip_title(/*alone=*/true), "--:--:--");
  EXPECT_EQ(property("IconAccessibleDesc"), "Pellwick");
  stop();

  // Signed in with the timer running: the time counts up in both places.
  StatusNotifierWatcher second_bus;
  ASSERT_EQ(second_bus.start(), "");
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=" + second_bus.address()};
  store_user();
  launch();
  ASSERT_TRUE(eventually([&] { return second_bus.has_item(); }));
  auto label = [&] { return second_bus.item_property("XAyatanaLabel").value_or("?"); };
  ASSERT_TRUE(eventually([&] { return label() == "00:00:00"; })) << label();
  choose("start_timer");
  const std::regex time_text(R"(\d\d:\d\d:\d\d)");
  std::set<std::string> seen;
  EXPECT_TRUE(eventually([&] {
    const std::string now = label();
    if (std::regex_match(now, time_text) && now != "00:00:00") seen.insert(now);
    return seen.size() >= 2;
  })) << label();
  EXPECT_TRUE(eventually([&] {
    const std::string now = label();
    return now != "00:00:00" && second_bus.item_property("Title").value_or("") == now &&
           second_bus.item_tooltip_title() == now;
  }));
  EXPECT_EQ(second_bus.item_property("IconAccessibleDesc").value_or(""), "Pellwick");
}

// A panel that starts after the program finds the square icon in the item's theme folder, at
// each size a panel draws, and the time in the label; the icon's files stay the same while the
// time counts (the squares hold no text), and they are there to read every time.
TEST_F(ProgramTest, TrayPictureReachesAHostThatAppearsLate) {
  StatusNotifierWatcher watcher;
  ASSERT_EQ(watcher.start(/*take_name=*/false), "");
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=" + watcher.address()};
  store_user();
  launch();
  // Signed in, timer stopped: the first tick replaces the start-up picture, then nothing changes.
  ASSERT_TRUE(eventually([&] { return ticks() >= 3; })) << read_file(root_ / "stderr.txt");

  ASSERT_EQ(watcher.take_name(), "");
  ASSERT_TRUE(eventually([&] { return watcher.has_item(); })) << read_file(root_ / "stderr.txt");
  auto icon_file = [&](int size) {
    const std::string side = std::to_string(size);
    return fs::path(watcher.item_property("IconThemePath").value_or("")) / "hicolor" /
           (side + "x" + side) / "apps" / (watcher.item_property("IconName").value_or("") + ".png");
  };
  ASSERT_TRUE(eventually([&] { return fs::exists(icon_file(22)); })) << icon_file(22);
  const fs::path shown = icon_file(22);
  EXPECT_EQ(fs::path(watcher.item_property("IconThemePath").value_or("")).parent_path(),
            root_ / "runtime" / "com.morvane.pellwick");
  for (const int size : {16, 22, 24, 32}) EXPECT_TRUE(fs::exists(icon_file(size))) << size;
  EXPECT_TRUE(eventually([&] { return watcher.item_property("XAyatanaLabel") == "00:00:00"; }));

  choose("start_timer");
  std::set<std::string> labels;
  std::set<fs::path> files;
  bool readable = true;
  EXPECT_TRUE(eventually([&] {
    labels.insert(watcher.item_property("XAyatanaLabel").value_or(""));
    files.insert(icon_file(22));
    readable = readable && fs::exists(shown);
    return labels.size() >= 3;
  })) << labels.size();
  EXPECT_EQ(files, std::set<fs::path>{shown});
  EXPECT_TRUE(readable);
  EXPECT_EQ(watcher.item_property("IconAccessibleDesc").value_or(""), "Pellwick");
}

// Started at login (`--hidden`), the program waits in the tray: the main window stays hidden
// while a host shows the icon, and shows when no host takes it.
TEST_F(ProgramTest, StartedHiddenStaysInTheTrayOfAHost) {
  StatusNotifierWatcher watcher;
  ASSERT_EQ(watcher.start(), "");
  // Longer than the test: only the host can end the wait.
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=" + watcher.address(),
                "PELLWICK_TEST_TRAY_HOST_WAIT_MS=3600000"};
  args_ = {"--hidden"};
  launch();
  ASSERT_TRUE(eventually([&] {
    return out().find("Shell: started in the tray") != std::string::npos;
  })) << out()
      << read_file(root_ / "stderr.txt");
  EXPECT_TRUE(watcher.has_item());
  EXPECT_FALSE(window_visible("Pellwick"));
  // The tray's Show brings it up as after any start.
  choose("show");
  EXPECT_TRUE(eventually([&] { return window_visible("Pellwick"); }));
}

TEST_F(ProgramTest, StartedHiddenShowsTheMainWindowWithoutATrayHost) {
  extra_env_ = {"PELLWICK_TEST_TRAY_HOST_WAIT_MS=0"};
  args_ = {"--hidden"};
  launch();
  ASSERT_TRUE(eventually([&] {
    return out().find("Shell: no tray host; showing the main window") != std::string::npos;
  })) << out()
      << read_file(root_ / "stderr.txt");
  EXPECT_TRUE(eventually([&] { return window_visible("Pellwick"); }));
}

TEST_F(ProgramTest, UnknownArgumentEndsWithUsage) {
  args_ = {"--no-such-option"};
  launch();
  EXPECT_EQ(wait_exit(30s), 2);
  EXPECT_NE(read_file(root_ / "stderr.txt").find("unknown argument: --no-such-option"),
            std::string::npos);
}

// A panel chooses Start Timer, Stop Timer and Logout through the menu the item exports on the
// bus; each rebuilds the menu that holds the chosen item, and the program goes on with the
// new menu.
TEST_F(ProgramTest, TrayMenuItemsWorkWhenChosenThroughThePanel) {
  StatusNotifierWatcher watcher;
  ASSERT_EQ(watcher.start(), "");
  extra_env_ = {"DBUS_SESSION_BUS_ADDRESS=" + watcher.address()};
  store_user();
  launch();
  ASSERT_TRUE(eventually([&] { return watcher.has_item() && ticking(); })) << err();
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& entry : watcher.menu()) {
      out.push_back(entry.label + (entry.enabled ? "" : " (off)"));
    }
    return out;
  };
  auto shows = [&](const std::vector<std::string>& expected) {
    return eventually([&] { return texts() == expected; });
  };
  const std::vector<std::string> stopped = {"Show Dunmarrow",
                                            "Logged in as ada@example.org (off)",
                                            "Project: Alpha (off)",
                                            "Start Timer",
                                            "Stop Timer (off)",
                                            "Logout",
                                            "Quit"};
  const std::vector<std::string> running = {"Show Dunmarrow",
                                            "Logged in as ada@example.org (off)",
                                            "Project: Alpha (off)",
                                            "Start Timer (off)",
                                            "Stop Timer",
                                            "Logout",
                                            "Quit"};
  ASSERT_TRUE(shows(stopped)) << ::testing::PrintToString(texts());

  ASSERT_EQ(watcher.click_menu("Start Timer"), "");
  EXPECT_TRUE(shows(running)) << ::testing::PrintToString(texts());
  EXPECT_TRUE(eventually([&] { return events().find("timer-active true") != std::string::npos; }));

  ASSERT_EQ(watcher.click_menu("Stop Timer"), "");
  EXPECT_TRUE(shows(stopped)) << ::testing::PrintToString(texts());
  EXPECT_TRUE(eventually([&] { return events().find("timer-active false") != std::string::npos; }));

  ASSERT_EQ(watcher.click_menu("Start Timer"), "");
  ASSERT_TRUE(shows(running)) << ::testing::PrintToString(texts());
  ASSERT_EQ(watcher.click_menu("Logout"), "");
  EXPECT_TRUE(shows({"Show Dunmarrow", "Not Logged In (off)", "Login", "Quit"}))
      << ::testing::PrintToString(texts());
  EXPECT_TRUE(eventually([&] { return events().find("logout-user") != std::string::npos; }));
  EXPECT_EQ(the_session().first, 0);

  // Still whole: the menu answers and Quit ends the program normally.
  ASSERT_EQ(watcher.click_menu("Quit"), "");
  EXPECT_EQ(wait_exit(20s), 0) << err();
  EXPECT_EQ(err().find("CRITICAL"), std::string::npos) << err();
}

// A Logout that cannot clear the account changes nothing and says so: the timer and its session
// run on and the page hears of no sign-out. Once the store takes the change, Logout stops the
// timer before it signs out.
TEST_F(ProgramTest, FailedTrayLogoutKeepsTheAccountAndItsTimer) {
  store_user();
  launch();
  ASSERT_TRUE(eventually([&] { return ticking(); })) << err();
  choose("start_timer");
  ASSERT_TRUE(eventually([&] { return events().find("timer-active true") != std::string::npos; }))
      << events();
  // The store refuses the sign-out, as a read-only database would.
  execute(
      "CREATE TRIGGER refuse_sign_out BEFORE DELETE ON users BEGIN SELECT RAISE(ABORT, "
      "'attempt to write a readonly database'); END");
  choose("logout");
  ASSERT_TRUE(eventually([&] {
    return err().find("Logout failed, still signed in: attempt to write a readonly database") !=
           std::string::npos;
  })) << err();
  const auto [active, end] = the_session();
  EXPECT_EQ(active, 1);
  EXPECT_EQ(events().find("logout-user"), std::string::npos) << events();
  EXPECT_EQ(events().find("timer-active false"), std::string::npos) << events();
  // The session still heartbeats.
  EXPECT_TRUE(eventually([&] { return the_session().second > end; }));

  execute("DROP TRIGGER refuse_sign_out");
  choose("logout");
  ASSERT_TRUE(eventually([&] { return events().find("logout-user") != std::string::npos; }))
      << events();
  const std::string log = events();
  const auto stopped = log.find("timer-active false");
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(stopped, log.find("logout-user")) << log;
  EXPECT_EQ(the_session().first, 0);
}

// Another program's window, for as long as the object lives.
class OtherProgram {
 public:
  explicit OtherProgram(const std::string& title) {
    std::vector<std::string> args = {"xmessage", "-title", title, "another program"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, "xmessage", nullptr, nullptr, argv.data(), environ), 0);
  }
  ~OtherProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

// When input resumes after a long pause the idle prompt comes to the front, above the main
// window and above the program the user was working in; a sign-out while it is open closes
// it.
TEST_F(ProgramTest, IdlePromptComesToTheFrontAndClosesOnSignOut) {
  store_user();
  launch();
  ASSERT_TRUE(eventually([&] { return ticking() && window_visible("Pellwick"); })) << err();
  choose("start_timer");
  ASSERT_TRUE(eventually([&] { return events().find("timer-active true") != std::string::npos; }))
      << events();
  // The user works in another program: it has the focus and the latest input.
  OtherProgram other("Other work");
  ASSERT_TRUE(eventually([] { return window_visible("Other work"); }));
  ASSERT_EQ(std::system("xdotool search --onlyvisible --name '^Other work$' windowactivate --sync "
                        "mousemove --window %1 5 5 click 1 >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(eventually([] { return active_window_title() == "Other work"; }))
      << active_window_title();

  choose("idle_gap 330");
  ASSERT_TRUE(eventually([&] { return events().find("idle_ended 330") != std::string::npos; }))
      << events();
  EXPECT_TRUE(eventually([&] { return window_visible("Idle Detection"); }));
  EXPECT_TRUE(eventually([&] { return active_window_title() == "Idle Detection"; }))
      << active_window_title();
  EXPECT_TRUE(window_visible("Pellwick"));

  choose("logout");
  EXPECT_TRUE(eventually([&] { return !window_visible("Idle Detection"); }));
  EXPECT_TRUE(eventually([&] { return events().find("logout-user") != std::string::npos; }));
}

}  // namespace
}  // namespace pellwick::testing
