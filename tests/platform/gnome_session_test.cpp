// The GNOME layer against a real headless GNOME Shell (started by gnome_shell_session.sh, which
// also enables our extension): input injected through Mutter's remote-desktop interface, a
// native Wayland client (foot) and an X11 client under XWayland (xterm).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/linux/gdbus_call.h"
#include "platform/linux/gnome_foreground_window.h"
#include "platform/linux/mutter_idle_source.h"
#include "state/app_state.h"
#include "support/fakes.h"
#include "support/idle_interruption.h"
#include "tracker/idle_watcher.h"

namespace pellwick::platform {
namespace {

using namespace std::chrono_literals;

constexpr guint32 kKeysymEscape = 0xff1b;
constexpr guint32 kKeysymShiftL = 0xffe1;

GObjectPtr<GDBusConnection> session_bus() {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  EXPECT_TRUE(bus) << "no session bus";
  return bus;
}

bool shell_runs() {
  GObjectPtr<GDBusConnection> bus = session_bus();
  Result<GVariantPtr> reply = call_dbus(
      bus.get(),
      {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner"},
      g_variant_new("(s)", "org.gnome.Shell"), "(b)", 10000);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply->get(), "(b)", &owned);
  return owned != FALSE;
}

// Calls `condition` until it holds; false when the Shell has gone, or after four minutes (far
// beyond what a loaded machine needs) so that a fault fails the test instead of hanging it.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + 4min;
  for (int pass = 0; !condition(); ++pass) {
    if (pass % 20 == 19 && !shell_runs()) return false;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Keyboard and pointer input through a remote-desktop session of Mutter (no prompt: the
// interface is the compositor's own, which the portal would otherwise guard).
class RemoteInput {
 public:
  RemoteInput() : bus_(session_bus()) {
    Result<GVariantPtr> created =
        call_dbus(bus_.get(),
                  {"org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                   "org.gnome.Mutter.RemoteDesktop", "CreateSession"},
                  nullptr, "(o)", 10000);
    if (!created) {
      ADD_FAILURE() << created.error();
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(created->get(), "(&o)", &path);
    path_ = path;
    const Status started = session_call("Start", nullptr);
    EXPECT_TRUE(started) << (started ? "" : started.error());
  }
  ~RemoteInput() {
    if (!path_.empty()) (void)session_call("Stop", nullptr);
  }
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  void key(guint32 keysym) {
    for (const bool pressed : {true, false}) {
      const Status sent = session_call("NotifyKeyboardKeysym",
                                       g_variant_new("(ub)", keysym, pressed ? TRUE : FALSE));
      EXPECT_TRUE(sent) << (sent ? "" : sent.error());
    }
  }
  void move(double dx, double dy) {
    const Status sent = session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
    EXPECT_TRUE(sent) << (sent ? "" : sent.error());
  }

 private:
  Status session_call(const char* method, GVariant* parameters) {
    if (path_.empty()) {
      if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
      return make_error("no remote-desktop session");
    }
    Result<GVariantPtr> reply = call_dbus(bus_.get(),
                                          {"org.gnome.Mutter.RemoteDesktop", path_.c_str(),
                                           "org.gnome.Mutter.RemoteDesktop.Session", method},
                                          parameters, "()", 10000);
    if (!reply) return std::move(reply).take_error();
    return ok_status();
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string path_;
};

bool overview_active(GDBusConnection* bus) {
  Result<GVariantPtr> reply = call_dbus(
      bus, {"org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get"},
      g_variant_new("(ss)", "org.gnome.Shell", "OverviewActive"), "(v)", 10000);
  if (!reply) return true;
  GVariantPtr value(g_variant_get_child_value(reply->get(), 0));
  GVariantPtr inner(g_variant_get_variant(value.get()));
  return g_variant_get_boolean(inner.get()) != FALSE;
}

// A client started for one test and ended with it.
class Client {
 public:
  explicit Client(std::vector<std::string> argv) {
    std::vector<gchar*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    GError* raw_error = nullptr;
    const gboolean spawned =
        g_spawn_async(nullptr, args.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &pid_, &raw_error);
    GErrorPtr error(raw_error);
    EXPECT_TRUE(spawned) << argv[0] << ": " << (error ? error->message : "");
  }
  // A client blocked on a stuck display may not end on SIGTERM; it is then killed, so that a
  // fault of the Shell fails the test instead of hanging it.
  ~Client() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  Client(const Client&) = delete;

  bool exited() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = 0;
    return pid_ <= 0;
  }

  Client& operator=(const Client&) = delete;

 private:
  GPid pid_ = 0;
};

class GnomeSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Shell starts in the Overview, where windows get no keyboard input; Escape leaves it.
    GObjectPtr<GDBusConnection> bus = session_bus();
    RemoteInput input;
    shell_ready_ = wait_until([&] {
      if (!overview_active(bus.get())) return true;
      input.key(kKeysymEscape);
      return false;
    });
    // The extension is enabled once the Shell has loaded its extensions.
    shell_ready_ = shell_ready_ && wait_until([] { return gnome_shell_extension_answers().ok(); });
  }

  void SetUp() override { ASSERT_TRUE(shell_ready_) << "GNOME Shell has gone"; }

  // Waits until the foreground window is `client`'s, titled `title`, and returns its sample.
  // An X11 window (`x11`) may map without the focus, as Mutter keeps new X11 windows that carry
  // no user time behind the focused one: it is then asked for as a pager would.
  static WindowInfo wait_for_window(ForegroundWindow& foreground, Client& client,
                                    const std::string& title, bool x11 = false) {
    std::optional<WindowInfo> window;
    bool gone = false;
    // The Shell may open the Overview again once its start-up has ended; no window has the
    // focus there.
    GObjectPtr<GDBusConnection> bus = session_bus();
    RemoteInput input;
    // Bounded: an X client waits for ever on an X server that the Shell has grabbed.
    const std::string activate =
        "timeout -k 2 10 xdotool search --name '^" + title + "$' windowactivate >/dev/null 2>&1";
    int looks = 0;
    const bool shown = wait_until([&] {
      if (overview_active(bus.get())) input.key(kKeysymEscape);
      window = foreground.current();
      gone = client.exited();
      const bool done = gone || (window && window->title == title);
      if (!done && x11 && ++looks % 20 == 0) (void)std::system(activate.c_str());
      return done;
    });
    EXPECT_TRUE(shown && !gone) << "no window titled " << title << ": "
                                << (gone ? "its program ended"
                                         : "GNOME Shell has gone, or no such window came");
    return window.value_or(WindowInfo{});
  }

  static inline bool shell_ready_ = false;
};

TEST_F(GnomeSession, SamplesNameTheFocusedNativeAndX11Windows) {
  auto foreground = make_gnome_foreground_window();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string title;
    std::string app_name;  // from the desktop entries Debian installs with each
    bool x11 = false;
  };
  const std::vector<Case> cases = {
      {"native Wayland client",
       {"foot", "--title=Native \"window\" \xC3\x9C", "cat"},
       "Native \"window\" \xC3\x9C",
       "Foot"},
      {"X11 client under XWayland",
       {"xterm", "-T", "X11 window", "-e", "cat"},
       "X11 window",
       "XTerm",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(c.argv);
    EXPECT_EQ(wait_for_window(*foreground, client, c.title, c.x11).app_name, c.app_name);
  }
}

using Moment = std::chrono::steady_clock::time_point;

// Readings of a source: when each was asked for and whether its tick moved.
class RecordingSource final : public IdleSource {
 public:
  struct Reading {
    Moment at;
    bool moved;
  };
  explicit RecordingSource(IdleSource& source) : source_(source) {}
  std::optional<std::uint32_t> last_input_tick() override {
    const Moment at = std::chrono::steady_clock::now();
    const auto tick = source_.last_input_tick();
    std::lock_guard lock(mutex_);
    readings_.push_back({at, tick && previous_ && *tick != *previous_});
    if (tick) previous_ = tick;
    return tick;
  }
  void wait_for_input() override { source_.wait_for_input(); }
  std::vector<Reading> readings() {
    std::lock_guard lock(mutex_);
    return readings_;
  }

 private:
  IdleSource& source_;
  std::mutex mutex_;
  std::optional<std::uint32_t> previous_;
  std::vector<Reading> readings_;
};

TEST_F(GnomeSession, ContinuousInputIsCountedInNearlyEverySlotWithoutAnIdleGap) {
  Client terminal({"foot", "--title=Typing", "cat"});
  auto foreground = make_gnome_foreground_window();
  wait_for_window(*foreground, terminal, "Typing");

  auto source = make_mutter_idle_source();
  RecordingSource readings(*source);
  MonitorFlags flags(static_cast<std::uint64_t>(system_clock().now_ms() / 1000));
  flags.running = true;
  tracker::IdleWatcher watcher(flags);
  ASSERT_EQ(watcher.step(readings, system_clock()), std::nullopt);  // the first reading

  std::atomic<bool> done{false};
  std::atomic<int> gaps{0};
  std::atomic<bool> finished{false};
  std::thread watching([&] {
    while (!done) {
      if (watcher.step(readings, system_clock())) ++gaps;
    }
    finished = true;
  });
  RemoteInput input;
  // Pointer motion at 100 Hz with a key now and then, for 60 slots. Each event is noted when
  // Mutter has taken it: on a loaded machine the injection itself may pause.
  std::vector<Moment> injected;
  const Moment start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < 6s; ++i) {
    input.move(i % 2 == 0 ? 3 : -3, 1);
    if (i % 10 == 0) input.key(kKeysymShiftL);
    injected.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(10ms);
  }
  done = true;
  // The watcher may be waiting for input: more of it ends its last step.
  while (!finished) {
    input.move(1, 0);
    std::this_thread::sleep_for(20ms);
  }
  watching.join();

  // Each slot between two readings during the burst in which Mutter took input must count.
  const std::vector<RecordingSource::Reading> seen = readings.readings();
  std::size_t slots = 0;
  std::size_t counted = 0;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (seen[i - 1].at < start || seen[i].at > injected.back()) continue;
    const bool had_input = std::any_of(injected.begin(), injected.end(), [&](Moment at) {
      return at > seen[i - 1].at && at <= seen[i].at;
    });
    if (!had_input) continue;
    ++slots;
    counted += seen[i].moved ? 1 : 0;
  }
  ASSERT_GT(slots, 20u);
  std::printf("continuous input: %zu of %zu slots counted\n", counted, slots);
  EXPECT_GE(counted * 10, slots * 9) << counted << " of " << slots << " slots counted";
  EXPECT_EQ(gaps.load(), 0) << "an idle gap under continuous input";
  EXPECT_GE(flags.input_count.load(), counted);
}

TEST_F(GnomeSession, InputAfterFiveIdleMinutesEndsTheGapOnce) {
  auto source = make_mutter_idle_source();
  MonitorFlags flags(0);
  // The watcher's clock is fake: five minutes pass at once, and its slot sleeps take no time.
  testing::FakeClock clock;
  flags.last_input_secs = static_cast<std::uint64_t>(clock.now_ms() / 1000);
  flags.running = true;
  tracker::IdleWatcher watcher(flags);
  ASSERT_EQ(watcher.step(*source, clock), std::nullopt);  // the first reading
  clock.advance(301'000);
  // While the test waits for real input to reach the watcher, the fake time stands still: the
  // watcher's slot sleeps would otherwise add minutes of fake time on a slow machine.
  const std::int64_t after_pause = clock.now_ms();
  clock.on_sleep = [&clock, after_pause](int) { clock.set(after_pause); };

  RemoteInput input;
  std::optional<std::uint64_t> gap;
  std::thread watching([&] {
    while (!gap) gap = watcher.step(*source, clock);
  });
  // Until the watcher sees it, keep giving input: which one wakes it does not matter.
  while (flags.input_count.load() == 0) {
    input.move(2, 2);
    std::this_thread::sleep_for(20ms);
  }
  watching.join();
  ASSERT_TRUE(gap);
  EXPECT_GE(*gap, 301u);
  EXPECT_LE(*gap, 302u);
  EXPECT_EQ(flags.input_count.load(), 1u);

  // Input right after is no second gap.
  const std::uint64_t counted = flags.input_count.load();
  std::optional<std::uint64_t> second;
  std::thread again([&] {
    while (flags.input_count.load() == counted) second = watcher.step(*source, clock);
  });
  while (flags.input_count.load() == counted) {
    input.move(-2, -2);
    std::this_thread::sleep_for(20ms);
  }
  again.join();
  EXPECT_EQ(second, std::nullopt);
}

// The watcher's thread must end at the program's exit while no input comes: the interrupter
// wakes the source's own GLib context out of its wait for Mutter's signal.
TEST_F(GnomeSession, InterrupterEndsTheWaitForInput) {
  auto source = make_mutter_idle_source();
  ASSERT_TRUE(source->last_input_tick().has_value());
  RemoteInput input;
  int step = 0;
  testing::expect_interrupter_ends_waits(std::move(source), [&] {
    const double d = ++step % 2 ? 2 : -2;
    input.move(d, d);
  });
}

// Last: the extension is switched off.
TEST_F(GnomeSession, WithoutTheExtensionNoWindowIsReported) {
  Client terminal({"foot", "--title=Unseen", "cat"});
  auto foreground = make_gnome_foreground_window();
  wait_for_window(*foreground, terminal, "Unseen");
  Client disable({"gnome-extensions", "disable", kGnomeShellExtensionUuid});
  ASSERT_TRUE(wait_until([] { return !gnome_shell_extension_answers().ok(); }));
  EXPECT_FALSE(foreground->current().has_value());
}

}  // namespace
}  // namespace pellwick::platform
