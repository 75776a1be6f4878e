// The X11 layer against a real X server (Xvfb with openbox): idle time that input resets, the
// active window's title and application, and a full-screen capture through the encoder.
// GoogleTest and our headers before Xlib: its None, Bool and Status macros break their names.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/screen_capture_x11.h"
#include "support/eventually.h"
#include "support/idle_interruption.h"
#include "tracker/screenshot_encoder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>
#include <webp/decode.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace pellwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

using pellwick::testing::eventually;

// How long the X server has seen no input, in ms; nullopt when it cannot say.
std::optional<unsigned long> server_idle_ms() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<unsigned long> idle;
  if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
    if (XScreenSaverQueryInfo(d, DefaultRootWindow(d), info) != 0) idle = info->idle;
    XFree(info);
  }
  XCloseDisplay(d);
  return idle;
}

// Moves the pointer as a device would (XTest), which the server reports as input; a pointer
// warp (what `xdotool mousemove` does) is not input.
bool move_pointer(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const bool ok = XTestFakeMotionEvent(d, -1, x, y, CurrentTime) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

// A plain red top-level window of the test's own, with its own connection.
class ProbeWindow {
 public:
  ProbeWindow() : display_(XOpenDisplay(nullptr)) {
    Display* d = display_;
    const int screen = DefaultScreen(d);
    window_ = XCreateSimpleWindow(d, RootWindow(d, screen), 200, 150, 400, 300, 0, 0, 0xFF0000);
    XSelectInput(d, window_, StructureNotifyMask);
    XClassHint hint{const_cast<char*>("pellwick-probe"), const_cast<char*>("PellwickProbe")};
    XSetClassHint(d, window_, &hint);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapRaised(d, window_);
    XEvent event;
    do XNextEvent(d, &event);
    while (event.type != MapNotify);
    activate();
  }
  ~ProbeWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void set_title(const std::string& utf8, const std::string& latin1) {
    XChangeProperty(display_, window_, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XStoreName(display_, window_, latin1.c_str());
    XSync(display_, False);
  }
  void delete_property(const char* name) {
    XDeleteProperty(display_, window_, atom(name));
    XSync(display_, False);
  }

  // Asks the window manager to activate the window, and takes the focus for the case without.
  void activate() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured without a user timestamp
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // The window's centre in root coordinates.
  std::pair<int, int> centre() {
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 200, 150, &x, &y, &child);
    return {x, y};
  }

  Display* display() { return display_; }
  Window id() const { return window_; }

 private:
  Display* display_;
  Window window_ = None;
};

class X11Gui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "no DISPLAY";
  }
};

TEST_F(X11Gui, IdleTickChangesOnlyWithInput) {
  auto source = make_x11_idle_source();
  const auto first = source->last_input_tick();
  ASSERT_TRUE(first.has_value());
  // The server itself reports time passing without input: once its idle time has grown by
  // 300 ms past a reading taken after the tick's, a tick derived from the clock would have
  // moved. An event to wait for, not a pause that expects nothing.
  const auto idle_before = server_idle_ms();
  ASSERT_TRUE(idle_before.has_value());
  std::optional<unsigned long> idle_now;
  ASSERT_TRUE(eventually([&] {
    idle_now = server_idle_ms();
    return idle_now.has_value() && *idle_now >= *idle_before + 300;
  })) << "the server's idle time did not grow, so something gave it input";
  EXPECT_EQ(source->last_input_tick(), first) << "no input, yet the tick moved";

  int step = 0;
  const bool moved = eventually([&] {
    ++step;
    if (!move_pointer(10 + step % 2 * 50, 20)) return false;
    const auto tick = source->last_input_tick();
    return tick.has_value() && tick != first;
  });
  EXPECT_TRUE(moved) << "pointer motion did not move the tick";
}

// The source sleeps until input comes and then reports it at the next reading.
TEST_F(X11Gui, WaitForInputWakesAtInput) {
  auto source = make_x11_idle_source();
  const auto first = source->last_input_tick();
  ASSERT_TRUE(first.has_value());
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    source->wait_for_input();
    woke = true;
  });
  int step = 0;
  const bool moved = eventually([&] {
    ++step;
    return move_pointer(10 + step % 2 * 50, 40) && woke.load();
  });
  waiter.join();  // every pass above moved the mouse, so the waiter has woken
  EXPECT_TRUE(moved) << "wait_for_input did not wake at input";
  EXPECT_NE(source->last_input_tick(), first);
}

// The watcher's thread must end at the program's exit while no input comes: the interrupter
// ends its wait on the connection.
TEST_F(X11Gui, InterrupterEndsTheWaitForInput) {
  auto source = make_x11_idle_source();
  // Quiet: events of earlier input have been read.
  ASSERT_TRUE(eventually([&] {
    const auto before = source->last_input_tick();
    return before.has_value() && source->last_input_tick() == before;
  }));
  int step = 0;
  testing::expect_interrupter_ends_waits(std::move(source),
                                         [&] { move_pointer(10 + ++step % 2 * 50, 40); });
}

TEST_F(X11Gui, ForegroundWindowTitleAndApplication) {
  ProbeWindow probe;
  const std::string title = "Pellwick \"probe\" \xE2\x80\x93 \xC3\x9C";
  probe.set_title(title, "latin");
  const std::string executable = fs::canonical("/proc/self/exe").string();
  const std::string stem = fs::path(executable).stem().string();

  auto foreground = make_x11_foreground_window();
  std::optional<WindowInfo> info;
  ASSERT_TRUE(eventually([&] {
    probe.activate();
    info = foreground->current();
    return info && info->title == title;
  })) << (info ? info->title : std::string("nothing in the foreground"));
  EXPECT_EQ(info->app_name, stem);

  // Titles are cut to 254 UTF-16 units; without _NET_WM_NAME the Latin-1 WM_NAME serves.
  probe.set_title(std::string(300, 't'), "x");
  info = foreground->current();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, std::string(254, 't'));
  probe.delete_property("_NET_WM_NAME");
  probe.set_title(std::string(), "caf\xE9");
  probe.delete_property("_NET_WM_NAME");
  info = foreground->current();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "caf\xC3\xA9");

  // Without a process id the window class names the application.
  probe.delete_property("_NET_WM_PID");
  info = foreground->current();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->app_name, "PellwickProbe");
}

TEST_F(X11Gui, DesktopEntryNamesTheApplication) {
  const fs::path home = fs::temp_directory_path() / ("pellwick-xdg-" + std::to_string(getpid()));
  fs::create_directories(home / "applications");
  std::ofstream(home / "applications/probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=Pellwick Probe\nExec="
      << fs::canonical("/proc/self/exe").string() << " --flag\n";
  const char* old_home = std::getenv("XDG_DATA_HOME");
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);

  ProbeWindow probe;
  probe.set_title("entry", "entry");
  auto foreground = make_x11_foreground_window();
  std::optional<WindowInfo> info;
  const bool found = eventually([&] {
    probe.activate();
    info = foreground->current();
    return info && info->title == "entry";
  });
  if (old_home != nullptr)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(home);
  ASSERT_TRUE(found);
  EXPECT_EQ(info->app_name, "Pellwick Probe");
}

TEST_F(X11Gui, VanishedActiveWindowGivesNothingAndNoCrash) {
  ProbeWindow probe;
  Display* d = probe.display();
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), probe.atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False,
                     XA_WINDOW, &type, &format, &count, &after, &data);
  if (data != nullptr) XFree(data);
  if (type != XA_WINDOW) GTEST_SKIP() << "needs a window manager that keeps _NET_ACTIVE_WINDOW";

  const Atom active = probe.atom("_NET_ACTIVE_WINDOW");
  // What the root window's _NET_ACTIVE_WINDOW names now.
  const auto active_window = [&]() -> Window {
    Atom got_type = None;
    int got_format = 0;
    unsigned long n = 0;
    unsigned long rest = 0;
    unsigned char* value = nullptr;
    Window result = None;
    if (XGetWindowProperty(d, DefaultRootWindow(d), active, 0, 1, False, XA_WINDOW, &got_type,
                           &got_format, &n, &rest, &value) == Success &&
        value != nullptr && n == 1) {
      result = static_cast<Window>(*reinterpret_cast<unsigned long*>(value));
    }
    if (value != nullptr) XFree(value);
    return result;
  };
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);

  // The window manager may rewrite the property at any moment (focus moving after earlier
  // windows closed); only readings during which it kept naming the vanished window count.
  auto foreground = make_x11_foreground_window();
  int counted = 0;
  for (int attempt = 0; attempt < 200 && counted < 20; ++attempt) {
    XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&gone), 1);
    XSync(d, False);
    const bool found = foreground->current().has_value();
    if (active_window() != gone) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    EXPECT_FALSE(found);
    ++counted;
  }
  EXPECT_GT(counted, 0) << "the window manager never left the property alone";

  probe.activate();  // hands the property back to the window manager's bookkeeping
  const Window own = probe.id();
  XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&own), 1);
  XSync(d, False);
}

TEST_F(X11Gui, CapturesTheFirstMonitorAndEncodesIt) {
  ProbeWindow probe;
  probe.set_title("capture", "capture");
  const auto [cx, cy] = probe.centre();
  auto capture = make_x11_screen_capture();

  Result<RgbaImage> image = make_error("not captured");
  ASSERT_TRUE(eventually([&] {
    image = capture->capture_first_monitor();
    if (!image.ok()) return false;
    const std::uint8_t* p =
        &image
             ->pixels[(static_cast<std::size_t>(cy) * image->width + static_cast<std::size_t>(cx)) *
                      4];
    return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;  // the red probe
  })) << (image.ok() ? "the probe window's red is not where it was mapped" : image.error());
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);

  auto text = tracker::encode_screenshot(*image);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto bytes = base64_decode(*text);
  ASSERT_TRUE(bytes.has_value());
  int width = 0;
  int height = 0;
  ASSERT_NE(WebPGetInfo(bytes->data(), bytes->size(), &width, &height), 0);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 450);
}

}  // namespace
}  // namespace pellwick::platform
