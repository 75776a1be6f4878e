// The Wayland layer against a real KWin started headless (virtual backend, XWayland): the idle
// source binds the protocol KWin offers and reads without input, our KWin script reports the
// active window, taken only from KWin, and KWin's screenshots refuse a program it does not know.
// KWin offers no protocol a test could send input through, so what the source makes of KWin's idle
// reports is covered by IdleReportsFedToTheWatcher with the reports fed in.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "headless_compositor.h"
#include "platform/linux/foreground_window_kwin.h"
#include "platform/linux/idle_source_wayland.h"
#include "platform/linux/kwin_screenshot.h"
#include "platform/linux/platform_choice.h"
#include "platform/linux/wayland_connection.h"

namespace pellwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeadlessCompositor;

// The unique bus name the window source gave KWin's script: the one in the script file.
std::string window_bus_name(const HeadlessCompositor& kwin) {
  for (const auto& entry : fs::directory_iterator(fs::path(kwin.wayland_display()).parent_path())) {
    if (entry.path().extension() != ".js") continue;
    std::ifstream in(entry.path());
    std::string first_line;
    std::getline(in, first_line);  // var service = ":1.N";
    const auto open = first_line.find('"');
    return first_line.substr(open + 1, first_line.rfind('"') - open - 1);
  }
  return {};
}

// A capture that counts the times it was asked.
class CountingCapture final : public ScreenCapture {
 public:
  explicit CountingCapture(int* asked) : asked_(asked) {}
  Result<RgbaImage> capture_first_monitor() override {
    ++*asked_;
    return make_error("not granted");
  }

 private:
  int* asked_;
};

bool eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

TEST(KwinSession, IdleSourceAndWindowReportsFromKwin) {
  // KWin starts an X11 and a native client; either may end up active.
  auto started = HeadlessCompositor::start(
      HeadlessCompositor::Kind::kKwin,
      {"xterm -T 'Pellwick X notes' -e cat", "foot -o dpi-aware=no --title 'Pellwick notes' cat"});
  if (!started) GTEST_SKIP() << "no headless KWin: " << started.error();
  const auto kwin = std::move(*started);
  setenv("WAYLAND_DISPLAY", kwin->wayland_display().c_str(), 1);

  const WaylandGlobals globals = wayland::list_globals();
  ASSERT_TRUE(globals);
  const bool ext = globals->contains("ext_idle_notifier_v1");
  std::cout << "KWin offers " << (ext ? "ext_idle_notifier_v1" : "")
            << (globals->contains("org_kde_kwin_idle") ? " org_kde_kwin_idle" : "")
            << (globals->contains("zwlr_foreign_toplevel_manager_v1")
                    ? " zwlr_foreign_toplevel_manager_v1"
                    : "")
            << "\n";
  ASSERT_TRUE(ext || globals->contains("org_kde_kwin_idle"));
  const PlatformChoice choice =
      choose_platform({SessionKind::kWayland, DesktopKind::kKde, "KDE"}, globals, 100);
  ASSERT_FALSE(choice.lines.empty());
  EXPECT_EQ(choice.lines[0],
            std::string("Platform: Wayland session, KDE Plasma desktop (KDE): input from ") +
                (ext ? "ext_idle_notifier_v1" : "org_kde_kwin_idle") +
                ", foreground window from a KWin script");

  auto source = make_wayland_idle_source(100);
  const auto first = source->last_input_tick();
  ASSERT_TRUE(first) << kwin->log();
  EXPECT_NE(*first, 0u);

  // The foreground window, from our script inside KWin, for a native and an X11 client.
  setenv("DBUS_SESSION_BUS_ADDRESS", kwin->session_bus().c_str(), 1);
  // GLib keeps its first answer for the runtime folder; the source must follow the variable.
  (void)g_get_user_runtime_dir();
  setenv("XDG_RUNTIME_DIR", fs::path(kwin->wayland_display()).parent_path().c_str(), 1);
  auto window = make_kwin_foreground_window();
  std::optional<WindowInfo> seen;
  const bool shown = eventually([&] {
    seen = window->current();
    return seen.has_value();
  });
  ASSERT_TRUE(shown) << kwin->log();
  if (seen->title == "Pellwick X notes") {
    EXPECT_EQ(seen->app_name, "xterm");  // KWin's resource class of an X11 window
  } else {
    EXPECT_EQ(seen->title, "Pellwick notes");
    EXPECT_EQ(seen->app_name, "Foot");  // the desktop entry of the app id "foot"
  }

  // Anyone else on the bus is refused: a report from another connection changes nothing.
  GError* error = nullptr;
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      kwin->session_bus().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(other, nullptr);
  const std::string target = window_bus_name(*kwin);
  std::thread spoof([&] {
    GVariant* reply =
        g_dbus_connection_call_sync(other, target.c_str(), "/com/morvane/pellwick/ActiveWindow",
                                    "com.morvane.pellwick.ActiveWindow", "Update",
                                    g_variant_new("(sss)", "evil", "evil", "Not the user's window"),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply != nullptr) g_variant_unref(reply);
  });
  // The call is answered while current() takes in what has arrived.
  eventually([&] {
    (void)window->current();
    return error != nullptr;
  });
  spoof.join();
  ASSERT_NE(error, nullptr);
  gchar* remote = g_dbus_error_get_remote_error(error);
  EXPECT_STREQ(remote, "org.freedesktop.DBus.Error.AccessDenied") << error->message;
  g_free(remote);
  g_error_free(error);
  g_object_unref(other);
  EXPECT_EQ(window->current()->title, seen->title);

  // KWin's screenshots: a program without a desktop entry that lists the interface (and any
  // program while KWin composites without OpenGL, as here without a GPU) is refused, and the
  // capture falls back; the permission is then the fallback's.
  const KwinScreenshot shot = take_kwin_screenshot();
  EXPECT_TRUE(shot.refused) << (shot.image && shot.image->ok() ? "taken" : shot.image->error());
  int fallback_asked = 0;
  auto capture = make_kwin_screen_capture(std::make_unique<CountingCapture>(&fallback_asked));
  EXPECT_FALSE(capture->capture_first_monitor().ok());
  EXPECT_EQ(fallback_asked, 1);
  EXPECT_FALSE(kwin_screenshot_probe({[] { return false; }, nullptr}).granted());
  // The KDE choice: KWin first, then the portal, which has no grant on this bus either.
  const Result<RgbaImage> chosen = choice.factories.make_screen_capture()->capture_first_monitor();
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "Screen recording is not granted");
  EXPECT_FALSE(choice.factories.screen_recording.granted());

  window.reset();
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace pellwick::platform
