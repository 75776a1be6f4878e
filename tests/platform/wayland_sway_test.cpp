// The Wayland layer against a real sway (wlroots) started headless with XWayland: the focused
// window of a native client and of an X11 one, input from keys and the pointer, and the idle
// rule over the real source with a fake clock for the pause itself. Also the test compositor's
// own clean-up of the X keymap files its user's XWaylands leave.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "headless_compositor.h"
#include "platform/linux/foreground_window_wlr.h"
#include "platform/linux/idle_source_wayland.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/wayland_connection.h"
#include "state/app_state.h"
#include "support/fakes.h"
#include "support/idle_interruption.h"
#include "tracker/idle_watcher.h"

namespace pellwick::platform {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessCompositor;

constexpr std::uint32_t kSlot = static_cast<std::uint32_t>(tracker::kIdlePollMs);

// Polls `condition` until it holds; the limit only ends a test whose compositor hangs.
bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// Waits until `source` reports no input for two readings a few slots apart.
bool quiet(IdleSource& source) {
  std::optional<std::uint32_t> before = source.last_input_tick();
  return eventually([&] {
    const auto now = source.last_input_tick();
    const bool still = now && now == before;
    before = now;
    return still;
  });
}

class SwaySession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = HeadlessCompositor::start(HeadlessCompositor::Kind::kSway);
    if (!started) {
      start_error_ = new std::string(started.error());
      return;
    }
    sway_ = started->release();
    setenv("WAYLAND_DISPLAY", sway_->wayland_display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
    unsetenv("WAYLAND_DISPLAY");
  }
  void SetUp() override {
    if (sway_ == nullptr) GTEST_SKIP() << "no headless sway: " << *start_error_;
  }

  // Starts `command` through sway and waits until it is the focused window. The clients run
  // `cat`: the test user's login shell is nologin.
  static std::optional<WindowInfo> focus_new_window(ForegroundWindow& window,
                                                    const std::string& command,
                                                    const std::string& title) {
    if (!sway_->swaymsg({"exec", command})) return std::nullopt;
    std::optional<WindowInfo> seen;
    const bool shown = eventually([&] {
      seen = window.current();
      return seen && seen->title == title;
    });
    if (!shown) {
      ADD_FAILURE() << command << ": the focused window is "
                    << (seen ? seen->app_name + " / " + seen->title : "none");
      return std::nullopt;
    }
    return seen;
  }

  // Work with short pauses, then a six-minute pause, with keys into the client `command`
  // starts: the watcher over the real source counts the input and reports the pause once.
  static void check_idle_rule(const std::string& command, const std::string& title);

  static HeadlessCompositor* sway_;
  static std::string* start_error_;
};
HeadlessCompositor* SwaySession::sway_ = nullptr;
std::string* SwaySession::start_error_ = nullptr;

TEST_F(SwaySession, ChoiceNamesTheProtocolsSwayOffers) {
  // sway 1.7 offers KDE's idle protocol only; later releases add ext_idle_notifier_v1.
  const WaylandGlobals globals = wayland::list_globals();
  ASSERT_TRUE(globals);
  const PlatformChoice choice =
      choose_platform({SessionKind::kWayland, DesktopKind::kWlroots, "sway"}, globals, kSlot);
  const std::string idle =
      globals->contains("ext_idle_notifier_v1") ? "ext_idle_notifier_v1" : "org_kde_kwin_idle";
  ASSERT_EQ(choice.lines.size(), 1u);
  EXPECT_EQ(choice.lines[0], "Platform: Wayland session, wlroots desktop (sway): input from " +
                                 idle +
                                 ", foreground window from zwlr_foreign_toplevel_manager_v1");
  // Screenshots through sway's screen copy, with nothing to grant.
  const auto shot = choice.factories.make_screen_capture()->capture_first_monitor();
  EXPECT_TRUE(shot.ok()) << shot.error();
  EXPECT_TRUE(choice.factories.screen_recording.granted());
  EXPECT_FALSE(choice.factories.screen_recording.request);
}

TEST_F(SwaySession, AnEndingCompositorRemovesOnlyKeymapsOfXServersThatAreGone) {
  // The compositors of every test process, and of a second copy of the suite running beside
  // this one, run as one user. An XWayland of that user writes its keymap to
  // /tmp/server-<display>.xkm while it compiles one, and leaves the file behind when it is ended
  // meanwhile; an ending compositor removes such leftovers, never the file of an X server that
  // is still running (which would then fail to load its keymap). The files are planted here as
  // the user's XWaylands would leave them.
  if (::geteuid() != 0) GTEST_SKIP() << "the compositors run as the test's own user";
  namespace fs = std::filesystem;
  std::optional<int> display;
  ASSERT_TRUE(eventually([&] { return (display = sway_->x_display()).has_value(); }))
      << sway_->log();
  // Once XWayland answers a client, its own start-up keymap is loaded (and its file gone). Only
  // the compositor's user may connect to it; a script (sway reads ';' as its own separator)
  // notes the answer in the compositor's folder.
  const fs::path folder = fs::path(sway_->wayland_display()).parent_path();
  std::ofstream(folder / "x-probe.sh")
      << "until xdpyinfo -display :" << *display << " >/dev/null 2>&1; do sleep 0.1; done\n"
      << "touch " << (folder / "x-answered").string() << "\n";
  ASSERT_TRUE(sway_->swaymsg({"exec", "sh " + (folder / "x-probe.sh").string()}));
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "x-answered"); })) << sway_->log();
  int gone = 900;  // a display number no server holds
  while (fs::exists("/tmp/.X" + std::to_string(gone) + "-lock")) ++gone;
  const fs::path running = HeadlessCompositor::keymap_file(*display);
  const fs::path left = HeadlessCompositor::keymap_file(gone);
  struct stat owner {};  // the compositor's user, who made its display's lock file
  ASSERT_EQ(::stat(("/tmp/.X" + std::to_string(*display) + "-lock").c_str(), &owner), 0);
  for (const fs::path& keymap : {running, left}) {
    std::ofstream(keymap) << "xkm";
    ASSERT_EQ(::chown(keymap.c_str(), owner.st_uid, owner.st_gid), 0) << keymap;
  }

  auto started = HeadlessCompositor::start(HeadlessCompositor::Kind::kSway);
  ASSERT_TRUE(started) << started.error();
  std::unique_ptr<HeadlessCompositor> ending = std::move(*started);
  ending.reset();

  EXPECT_TRUE(fs::exists(running));
  EXPECT_FALSE(fs::exists(left));
  std::error_code ignored;
  fs::remove(running, ignored);
  fs::remove(left, ignored);
}

TEST_F(SwaySession, ForegroundWindowNamesNativeAndXWaylandClients) {
  auto window = make_wlr_foreground_window();
  const auto foot =
      focus_new_window(*window, "foot --title 'Pellwick notes' cat", "Pellwick notes");
  ASSERT_TRUE(foot) << sway_->log();
  EXPECT_EQ(foot->app_name, "Foot");  // the desktop entry of the app id "foot"
  EXPECT_EQ(foot->title, "Pellwick notes");

  const auto xterm =
      focus_new_window(*window, "xterm -T 'Pellwick X notes' -e cat", "Pellwick X notes");
  ASSERT_TRUE(xterm) << sway_->log();
  EXPECT_EQ(xterm->app_name, "XTerm");
  EXPECT_EQ(xterm->title, "Pellwick X notes");
}

TEST_F(SwaySession, KeysAndPointerMoveTheTick) {
  auto window = make_wlr_foreground_window();
  auto source = make_wayland_idle_source(kSlot);
  ASSERT_TRUE(quiet(*source));
  const auto cases = {
      std::pair<std::string, std::function<Status()>>{
          "keys to a native client",
          [&] {
            if (!focus_new_window(*window, "foot --title 'Keys here' cat", "Keys here")) {
              return Status(Error{"foot did not come up"});
            }
            return sway_->run({"wtype", "pellwick"});
          }},
      {"pointer",
       [&] {
         return sway_->swaymsg({"seat", "seat0", "cursor", "move", "7", "5"});
       }},
      {"keys to an X11 client",
       [&] {
         if (!focus_new_window(*window, "xterm -T 'X keys here' -e cat", "X keys here")) {
           return Status(Error{"xterm did not come up"});
         }
         return sway_->run({"wtype", "pellwick"});
       }},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const auto before = source->last_input_tick();
    ASSERT_TRUE(before);
    ASSERT_TRUE(input());
    source->wait_for_input();  // returns once the compositor reports the input
    const auto after = source->last_input_tick();
    ASSERT_TRUE(after);
    EXPECT_NE(*after, *before);
    ASSERT_TRUE(quiet(*source));
  }
}

// The watcher's thread must end at the program's exit while no input comes: the interrupter
// ends its wait on the compositor's connection.
TEST_F(SwaySession, InterrupterEndsTheWaitForInput) {
  auto source = make_wayland_idle_source(kSlot);
  ASSERT_TRUE(quiet(*source));
  int step = 0;
  testing::expect_interrupter_ends_waits(std::move(source), [&] {
    (void)sway_->swaymsg(
        {"seat", "seat0", "cursor", "move", std::to_string(++step % 2 ? 9 : -9), "0"});
  });
}

TEST_F(SwaySession, IdleRuleMeasuresThePauseWhenInputReturns) {
  // Input to a native client, then to an X11 one under XWayland.
  for (const auto& [command, title] :
       {std::pair<std::string, std::string>{"foot --title 'Idle rule' cat", "Idle rule"},
        {"xterm -T 'X idle rule' -e cat", "X idle rule"}}) {
    SCOPED_TRACE(title);
    check_idle_rule(command, title);
    if (HasFatalFailure()) return;
  }
}

void SwaySession::check_idle_rule(const std::string& command, const std::string& title) {
  auto window = make_wlr_foreground_window();
  ASSERT_TRUE(focus_new_window(*window, command, title));
  auto source = make_wayland_idle_source(kSlot);
  auto observer = make_wayland_idle_source(kSlot);  // tells when input has stopped
  testing::FakeClock clock;
  MonitorFlags flags(static_cast<std::uint64_t>(clock.now_ms() / 1000));
  flags.running = true;
  tracker::IdleWatcher watcher(flags);
  ASSERT_TRUE(quiet(*observer));
  EXPECT_EQ(watcher.step(*source, clock), std::nullopt);  // the first reading

  // Work with short pauses: input counted, no pause reported.
  for (int i = 0; i < 3; ++i) {
    clock.advance(60'000);
    const std::uint64_t counted = flags.input_count.load();
    ASSERT_TRUE(sway_->run({"wtype", "a"}));
    while (flags.input_count.load() == counted) {
      EXPECT_EQ(watcher.step(*source, clock), std::nullopt);
    }
    ASSERT_TRUE(quiet(*observer));
  }

  // Six minutes without input, then a key: the pause is reported once, as six minutes.
  const std::uint64_t last_input = flags.last_input_secs.load();
  clock.advance(360'000);
  ASSERT_TRUE(sway_->run({"wtype", "b"}));
  std::optional<std::uint64_t> gap;
  while (!gap) gap = watcher.step(*source, clock);
  EXPECT_EQ(*gap, flags.last_input_secs.load() - last_input);
  EXPECT_GE(*gap, 360u);
  EXPECT_LE(*gap, 361u);
}

}  // namespace
}  // namespace pellwick::platform
