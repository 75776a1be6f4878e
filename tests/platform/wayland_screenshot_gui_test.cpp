// Screenshots on Wayland desktops started headless by the tests: the wlroots screen copy on sway,
// and the desktop portal on GNOME Shell with its grant in the permission store. Each ends as a
// stored screenshot row that decodes to a WebP of the screen's proportions.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <boost/json/serialize.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/base64.h"
#include "platform/linux/gnome_extension_permission.h"
#include "platform/linux/portal_screenshot.h"
#include "platform/linux/screen_capture_wlr.h"
#include "store/store.h"
#include "support/headless_session.h"
#include "support/recorded_lines.h"
#include "support/tracker_fixture.h"
#include "tracker/capture_loop.h"
#include "tracker/monitor_platform.h"
#include "tracker/permission_commands.h"
#include "tracker/screenshot_encoder.h"
#include "tracker/timer_control.h"

namespace pellwick::platform {
namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::size_t distinct_colours(const std::uint8_t* rgba, std::size_t pixels) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < pixels && colours.size() < 16; ++i) {
    colours.insert(static_cast<std::uint32_t>(rgba[i * 4]) << 16 |
                   static_cast<std::uint32_t>(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2]);
  }
  return colours.size();
}

// The WebP of a stored screenshot row, decoded: its size and whether it holds more than one
// colour.
struct StoredPicture {
  int width = 0;
  int height = 0;
  bool blank = true;
};

StoredPicture decode_stored(const PendingScreenshot& row) {
  StoredPicture picture;
  const auto bytes = base64_decode(row.image_data);
  if (!bytes) return picture;
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> decoded(
      WebPDecodeRGBA(bytes->data(), bytes->size(), &picture.width, &picture.height), &WebPFree);
  if (!decoded) return picture;
  picture.blank =
      distinct_colours(decoded.get(), static_cast<std::size_t>(picture.width) *
                                          static_cast<std::size_t>(picture.height)) <= 2;
  return picture;
}

// A tracker over a real database whose capture loop takes `make_capture`'s screenshots; a
// running timer to book them on.
class StoredScreenshot : public testing::TrackerTest {
 protected:
  // Stores one screenshot the way the capture loop does and gives the lines it wrote.
  std::string store_one(std::function<std::unique_ptr<ScreenCapture>()> make_capture) {
    std::unique_ptr<ScreenCapture> capture = make_capture();
    testing::RecordedLines lines;
    tracker::store_screenshot(capture_context(), *capture);
    return lines.out_text() + lines.err_text();
  }
  std::vector<PendingScreenshot> screenshots() {
    auto d = db();
    auto rows = store::get_pending_screenshots(d);
    EXPECT_TRUE(rows.ok());
    return rows.ok() ? *rows : std::vector<PendingScreenshot>{};
  }
  void start_tracking() {
    store_user(user("p1"));
    ASSERT_TRUE(tracker::start_timer(app_->timer()).ok());
  }
};

// sway's bar draws a moment after sway has started; until then the screen is one colour. Waits
// for the bar through captures of its own (a limit far above a loaded machine's start).
void wait_for_the_bar(const testing::HeadlessSession& sway) {
  setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
  auto capture = make_wlr_screen_capture();
  if (!capture) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    Result<RgbaImage> image = capture->capture_first_monitor();
    if (!image || distinct_colours(image->pixels.data(), image->pixels.size() / 4) > 2) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// One session of each desktop for the whole run, started at its first use and stopped when the
// program ends; null where the desktop is not installed.
testing::HeadlessSession* sway_session() {
  static std::unique_ptr<testing::HeadlessSession> session = [] {
    if (!testing::HeadlessSession::installed("sway"))
      return std::unique_ptr<testing::HeadlessSession>();
    auto started = testing::HeadlessSession::sway();
    if (started->ready()) wait_for_the_bar(*started);
    return started;
  }();
  return session.get();
}

// An extension of the session's user, installed and not enabled: what the permission dialog
// can switch on.
constexpr const char* kTestExtension = "permission-test@pellwick.test";

void install_test_extension(const std::string& home) {
  const std::string dir = home + "/.local/share/gnome-shell/extensions/" + kTestExtension;
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/metadata.json")
      << R"({"uuid":")" << kTestExtension
      << R"(","name":"Permission test","description":"Does nothing.","shell-version":["43"]})";
  std::ofstream(dir + "/extension.js")
      << "class Extension { enable() {} disable() {} }\nfunction init() { return new Extension(); "
         "}\n";
}

testing::HeadlessSession* gnome_session() {
  static std::unique_ptr<testing::HeadlessSession> session =
      testing::HeadlessSession::installed("gnome-shell") &&
              std::filesystem::exists("/usr/libexec/xdg-desktop-portal-gnome")
          ? testing::HeadlessSession::gnome(install_test_extension)
          : nullptr;
  return session.get();
}

// Skips (fails under CI) where the desktop is missing; fails when it did not start.
#define REQUIRE_SESSION(session, name)                                               \
  do {                                                                               \
    if ((session) == nullptr) {                                                      \
      if (under_ci()) FAIL() << name " is not installed";                            \
      GTEST_SKIP() << name " is not installed";                                      \
    }                                                                                \
    ASSERT_TRUE((session)->ready()) << name " did not start:\n" << (session)->log(); \
  } while (false)

// Sway's bar draws its text a moment after the session is up (long after it, on a loaded
// machine); until then the screen is one colour, which the tests below would take for a failed
// copy. Waits, bounded, until a copy of the screen shows more than one colour, through one kept
// capture a few times a second (each copy is a whole frame for the compositor to render).
bool bar_drawn() {
  auto capture = make_wlr_screen_capture();
  if (!capture) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Result<RgbaImage> image = capture->capture_first_monitor();
    if (image.ok() &&
        distinct_colours(image->pixels.data(), std::size_t{image->width} * image->height) > 2) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

class WlrCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SESSION(sway_session(), "sway");
    setenv("WAYLAND_DISPLAY", sway_session()->socket().c_str(), 1);
  }
};

TEST_F(WlrCapture, CapturesTheFirstOutputAndEncodesItAsOnX11) {
  ASSERT_TRUE(bar_drawn()) << "sway's screen stayed one colour";
  auto capture = make_wlr_screen_capture();
  ASSERT_NE(capture, nullptr) << "sway offers no screen copy";

  Result<RgbaImage> image = capture->capture_first_monitor();
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);
  ASSERT_EQ(image->pixels.size(), std::size_t{1920} * 1080 * 4);
  for (std::size_t i = 3; i < image->pixels.size(); i += 4 * 997) {
    ASSERT_EQ(image->pixels[i], 255) << "alpha at byte " << i;
  }

  auto text = tracker::encode_screenshot(*image);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto bytes = base64_decode(*text);
  ASSERT_TRUE(bytes.has_value());
  int width = 0;
  int height = 0;
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> decoded(
      WebPDecodeRGBA(bytes->data(), bytes->size(), &width, &height), &WebPFree);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 450);
  // The bar's text on its background: a blank (one-colour) picture would mean a failed copy.
  EXPECT_GT(distinct_colours(decoded.get(), static_cast<std::size_t>(width) * 450), 2u);
}

TEST_F(WlrCapture, KeepsItsConnectionAndBufferAcrossCaptures) {
  auto capture = make_wlr_screen_capture();
  ASSERT_NE(capture, nullptr);
  Result<RgbaImage> first = capture->capture_first_monitor();
  ASSERT_TRUE(first.ok()) << first.error();
  // A still screen copied twice through the kept buffer gives the same pixels.
  for (int i = 0; i < 3; ++i) {
    Result<RgbaImage> again = capture->capture_first_monitor();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->pixels, first->pixels) << "capture " << i + 2;
  }
}

class SwayScreenshot : public StoredScreenshot {
 protected:
  void SetUp() override {
    REQUIRE_SESSION(sway_session(), "sway");
    setenv("WAYLAND_DISPLAY", sway_session()->socket().c_str(), 1);
    ASSERT_TRUE(bar_drawn()) << "sway's screen stayed one colour";
    StoredScreenshot::SetUp();
  }
};

TEST_F(SwayScreenshot, IsStoredAsAWebPOfTheScreensProportions) {
  start_tracking();
  EXPECT_EQ(store_one(make_wlr_screen_capture), "Monitor: Screenshot saved.\n");
  const auto rows = screenshots();
  ASSERT_EQ(rows.size(), 1u);
  const StoredPicture picture = decode_stored(rows[0]);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 450);
  EXPECT_FALSE(picture.blank);
}

TEST_F(WlrCapture, GivesNothingWithoutAWaylandDisplay) {
  setenv("WAYLAND_DISPLAY", (sway_session()->socket() + ".absent").c_str(), 1);
  EXPECT_EQ(make_wlr_screen_capture(), nullptr);
}

constexpr const char* kAppId = "com.morvane.pellwick";

// The desktop portal on GNOME Shell. The whole run shares one session bus, chosen before GLib
// first opens it.
class GnomeScreenshot : public StoredScreenshot {
 protected:
  void SetUp() override {
    REQUIRE_SESSION(gnome_session(), "GNOME Shell");
    setenv("DBUS_SESSION_BUS_ADDRESS", gnome_session()->session_bus().c_str(), 1);
    StoredScreenshot::SetUp();
  }

  // The grant as the test setup writes it: straight into the permission store, for the app id
  // the portal gives this unsandboxed test (an empty one).
  void pre_grant() {
    const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + gnome_session()->session_bus() +
                                "' gdbus call --session --dest "
                                "org.freedesktop.impl.portal.PermissionStore --object-path "
                                "/org/freedesktop/impl/portal/PermissionStore --method "
                                "org.freedesktop.impl.portal.PermissionStore.SetPermission "
                                "screenshot true screenshot '' \"['yes']\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // Files anywhere below the session's home (where the portal saves its pictures).
  std::vector<std::string> files_in_home() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(gnome_session()->dir() + "/home", ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".png") {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }
};

TEST_F(GnomeScreenshot, PermissionBeforeAndAfterTheGrantThenAStoredScreenshotAndNoFileLeft) {
  auto permissions = make_permissions(gnome_extension_probe("pellwick@morvane.com"),
                                      portal_screenshot_probe(kAppId));
  auto status = [&] { return boost::json::serialize(tracker::permission_status(*permissions)); };
  auto make_capture = [&] {
    return make_portal_screen_capture(
        [&] { return permissions->granted(Permission::screen_recording); });
  };
  start_tracking();

  // Without the grant: the permission is missing and the capture says so, asking nothing.
  EXPECT_EQ(status(), R"({"accessibility":true,"screenRecording":false})");
  EXPECT_EQ(store_one(make_capture), "Monitor: Capture failed: Screen recording is not granted\n");
  EXPECT_TRUE(screenshots().empty());

  pre_grant();
  EXPECT_EQ(status(), R"({"accessibility":true,"screenRecording":true})");
  EXPECT_EQ(store_one(make_capture), "Monitor: Screenshot saved.\n");
  const auto rows = screenshots();
  ASSERT_EQ(rows.size(), 1u);
  const StoredPicture picture = decode_stored(rows[0]);
  EXPECT_EQ(picture.width, 800);
  EXPECT_EQ(picture.height, 450);
  EXPECT_FALSE(picture.blank);
  EXPECT_TRUE(files_in_home().empty()) << files_in_home().front();
}

TEST_F(GnomeScreenshot, AnExtensionThatIsOffIsMissingUntilTheRequestSwitchesItOn) {
  PermissionProbe installed = gnome_extension_probe(kTestExtension);
  EXPECT_FALSE(installed.granted());
  ASSERT_TRUE(installed.request().ok());
  // The Shell enables it once it has read its changed settings.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!installed.granted() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(installed.granted());

  // Not installed: nothing the user could switch on, so nothing keeps the dialog open.
  EXPECT_TRUE(gnome_extension_probe("absent@pellwick.test").granted());
}

}  // namespace
}  // namespace pellwick::platform
