#include "platform/linux/wayland_screen_sources.h"

#include <utility>

#include "platform/linux/gnome_extension_permission.h"
#include "platform/linux/gnome_foreground_window.h"
#include "platform/linux/kwin_screenshot.h"
#include "platform/linux/portal_screenshot.h"
#include "platform/linux/screen_capture_wlr.h"
#include "platform/linux/unavailable_sources.h"

namespace pellwick::platform {

void fill_wayland_screen_capture(const DesktopSession& session, const WaylandGlobals& globals,
                                 PlatformChoice& choice) {
  PlatformFactories& f = choice.factories;
  if (session.desktop == DesktopKind::kGnome) {
    f.accessibility = gnome_extension_probe(kGnomeShellExtensionUuid);
  }
  if (globals && globals->contains("zwlr_screencopy_manager_v1")) {
    f.make_screen_capture = []() -> std::unique_ptr<ScreenCapture> {
      if (auto capture = make_wlr_screen_capture()) return capture;
      return make_unavailable_screen_capture("Cannot read the screen image");
    };
    f.screen_recording = always_granted();
    return;
  }
  PermissionProbe portal = portal_screenshot_probe(kPortalAppId);
  if (session.desktop == DesktopKind::kKde) {
    f.screen_recording = kwin_screenshot_probe(portal);
    f.make_screen_capture = [granted = portal.granted] {
      return make_kwin_screen_capture(make_portal_screen_capture(granted));
    };
    return;
  }
  f.screen_recording = std::move(portal);
  f.make_screen_capture = [granted = f.screen_recording.granted] {
    return make_portal_screen_capture(granted);
  };
}

}  // namespace pellwick::platform
