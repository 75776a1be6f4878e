// The tray item as GNOME's top bar draws it: the real program, signed out, in a headless GNOME
// Shell session with the AppIndicator extension, which shows StatusNotifier items in the bar.
// The bar is read through the desktop portal's screenshot (the program's own capture path, the
// grant written into the permission store first); the item must be there, drawn 1:1 from one
// of the square icons the program wrote: no squeezed picture, no resampled blur.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal_screenshot.h"
#include "support/headless_session.h"
#include "support/spawn_in_group.h"

extern char** environ;

namespace pellwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kAppIndicatorUuid = "ubuntu-appindicators@ubuntu.com";
// GNOME Shell's top bar on a monitor of scale 1.
constexpr int kBarHeight = 32;

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) *
                             4;
  }
};

std::optional<Picture> decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

std::optional<Picture> read_png(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return decode_png(bytes);
}

// Where `icon` lies closest to 1:1 in the bar, and how far from it: the largest difference of
// a channel over the icon's pixels, each blended over the bar's colour beside the place.
struct Placement {
  int x = 0;
  int y = 0;
  int difference = 256;
  int opaque_difference = 256;  // over the icon's opaque pixels alone
};

Placement closest_in_bar(const Picture& screen, const Picture& icon) {
  Placement best;
  for (int y = 0; y + icon.height <= kBarHeight; ++y) {
    for (int x = 1; x + icon.width <= screen.width; ++x) {
      const std::uint8_t* bar = screen.at(x - 1, y);
      int worst = 0;
      int worst_opaque = 0;
      for (int iy = 0; worst < best.difference && iy < icon.height; ++iy) {
        for (int ix = 0; worst < best.difference && ix < icon.width; ++ix) {
          const std::uint8_t* want = icon.at(ix, iy);
          const std::uint8_t* got = screen.at(x + ix, y + iy);
          for (int c = 0; c < 3; ++c) {
            const int blended = (want[c] * want[3] + bar[c] * (255 - want[3]) + 127) / 255;
            worst = std::max(worst, std::abs(blended - got[c]));
            if (want[3] == 255) worst_opaque = std::max(worst_opaque, std::abs(blended - got[c]));
          }
        }
      }
      if (worst < best.difference) best = {x, y, worst, worst_opaque};
    }
  }
  return best;
}

std::string gdbus(const std::string& bus, const std::string& args) {
  return "DBUS_SESSION_BUS_ADDRESS='" + bus + "' gdbus call --session " + args + " >/dev/null";
}

bool name_has_owner(const std::string& bus, const std::string& name) {
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus +
                              "' gdbus call --session --dest org.freedesktop.DBus --object-path "
                              "/org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner " +
                              name + " 2>/dev/null | grep -q true";
  return std::system(command.c_str()) == 0;
}

// Polls `condition` until it holds; the limit only ends a wait that would never end.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return condition();
}

// The program, in a process group of its own that ends with the object.
class Program {
 public:
  Program(const testing::HeadlessSession& session, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
          entry.starts_with("DBUS_SESSION_BUS_ADDRESS=") || entry.starts_with("HOME=") ||
          entry.starts_with("XDG_")) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + session.session_bus());
    env.push_back("WAYLAND_DISPLAY=wayland-0");
    env.push_back("XDG_RUNTIME_DIR=" + session.dir() + "/run");
    env.push_back("HOME=" + session.dir() + "/home");
    env.push_back("XDG_CURRENT_DESKTOP=GNOME");
    env.push_back("XDG_SESSION_TYPE=wayland");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = PELLWICK_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_ = testing::spawn_in_group(program, argv, envp.data(), log);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(GnomeTopBar, ShowsTheSignedOutTrayItemAsOneOfItsSquareIcons) {
  if (!testing::HeadlessSession::installed("gnome-shell") ||
      !fs::exists("/usr/share/gnome-shell/extensions/" + std::string(kAppIndicatorUuid)) ||
      !fs::exists("/usr/libexec/xdg-desktop-portal-gnome")) {
    if (under_ci()) FAIL() << "GNOME Shell, its AppIndicator extension or its portal is missing";
    GTEST_SKIP() << "GNOME Shell, its AppIndicator extension or its portal is missing";
  }
  auto session = testing::HeadlessSession::gnome();
  ASSERT_TRUE(session->ready()) << session->log();
  const std::string bus = session->session_bus();
  const std::string home = session->dir() + "/home";
  const std::string env = "DBUS_SESSION_BUS_ADDRESS='" + bus + "' HOME='" + home +
                          "' XDG_RUNTIME_DIR='" + session->dir() + "/run' ";
  // The extension draws items at 240 of 255 opacity by default; fully opaque, the icon's pixels
  // must come through as they are.
  ASSERT_EQ(std::system((env + "gsettings set org.gnome.shell.extensions.appindicator "
                               "icon-opacity 255")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((env + "gsettings set org.gnome.shell enabled-extensions \"['" +
                         kAppIndicatorUuid + "']\"")
                            .c_str()),
            0);
  ASSERT_TRUE(eventually([&] { return name_has_owner(bus, "org.kde.StatusNotifierWatcher"); }))
      << session->log();
  ASSERT_EQ(std::system(gdbus(bus,
                              "--dest org.freedesktop.impl.portal.PermissionStore --object-path "
                              "/org/freedesktop/impl/portal/PermissionStore --method "
                              "org.freedesktop.impl.portal.PermissionStore.SetPermission "
                              "screenshot true screenshot '' \"['yes']\"")
                            .c_str()),
            0);

  const std::string log = session->dir() + "/program.log";
  Program program(*session, log);
  ASSERT_TRUE(program.started());

  // The icons the program wrote for the tray, one square per size.
  std::vector<fs::path> icons;
  ASSERT_TRUE(eventually([&] {
    icons.clear();
    std::error_code ec;
    const fs::path root = session->dir() + "/run/com.morvane.pellwick";
    for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
      if (entry.path().extension() == ".png" && entry.path().parent_path().filename() == "apps") {
        icons.push_back(entry.path());
      }
    }
    return !icons.empty();
  })) << read_text(log);

  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  // The bar shows the item once the extension has read it: screenshots until one of the icons
  // appears 1:1, every picture the portal wrote deleted at once.
  // Rounding in the Shell's blending, nothing more.
  constexpr int kSameColour = 6;
  std::vector<std::pair<fs::path, Placement>> closest;
  Picture last;
  const bool seen = eventually([&] {
    auto bytes = platform::take_portal_screenshot(false, platform::kPortalScreenshotWaitMs);
    if (!bytes) return false;
    auto screen = decode_png(*bytes);
    if (!screen) return false;
    last = std::move(*screen);
    closest.clear();
    for (const fs::path& path : icons) {
      const auto icon = read_png(path);
      if (!icon || icon->width != icon->height || icon->height > kBarHeight) continue;
      closest.emplace_back(path, closest_in_bar(last, *icon));
      if (closest.back().second.difference <= kSameColour) return true;
    }
    return false;
  });
  for (const auto& [path, place] : closest) {
    std::cout << path.parent_path().parent_path().filename().string() << " icon: closest at ("
              << place.x << ", " << place.y << "), channels off by at most " << place.difference
              << " (" << place.opaque_difference << " where the icon is opaque)\n";
  }
  if (!seen && last.width > 0) {
    // The bar as it was, for whoever reads the failure.
    const std::string out = (fs::current_path() / "gnome_top_bar.png").string();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(last.width);
    image.height = kBarHeight;
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, out.c_str(), 0, last.rgba.data(), 0, nullptr);
    ADD_FAILURE() << "the bar, as last seen: " << out;
  }
  ASSERT_TRUE(seen) << read_text(log);
}

}  // namespace
}  // namespace pellwick
