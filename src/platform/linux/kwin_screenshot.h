#pragma once
// Screenshots through KWin's org.kde.KWin.ScreenShot2 on the session bus, which asks the user
// nothing. KWin serves it only to a program whose installed desktop entry lists the interface
// in X-KDE-DBUS-Restricted-Interfaces (it finds the entry whose Exec is the caller's
// executable), and only while it composites with OpenGL; any other caller gets an error, and
// the portal (portal_screenshot.h) serves instead.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "common/image.h"
#include "common/result.h"
#include "platform/permissions.h"
#include "platform/screen_capture.h"

namespace pellwick::platform {

// How long one screenshot may take from the call to the pipe's end, and the most bytes the pipe
// may carry (an 8K × 8K 32-bit picture).
inline constexpr int kKwinScreenshotWaitMs = 15'000;
inline constexpr std::size_t kKwinScreenshotMaxBytes = std::size_t{256} << 20;

struct KwinScreenshot {
  // True when KWin answered the call with an error (no right to the interface, no such
  // interface or method, no KWin on the bus): nothing was taken, another means may serve.
  bool refused = false;
  // The picture, or why there is none. After a refusal: KWin's error text.
  std::optional<Result<RgbaImage>> image;
};

// Asks KWin for a picture of the whole workspace (all screens, physical pixels, no cursor, the
// program's own windows shown) written into a pipe of ours, and reads the pipe to its end
// while waiting for the reply, on a main context of its own. Bounded: `wait_ms` in all, at most
// `max_bytes` (and never more than the reply announces). Errors after KWin accepted the call:
// "KWin did not finish the screenshot" (time), "The screen image is too large", "The screen
// image is incomplete", "Unsupported screen image format <n>", "KWin sent no raw screen image".
// Any thread.
KwinScreenshot take_kwin_screenshot(int wait_ms = kKwinScreenshotWaitMs,
                                    std::size_t max_bytes = kKwinScreenshotMaxBytes);

// Whether KWin serves the program its screenshots: a one-pixel capture is answered. Any thread.
bool kwin_screenshot_answers();

// The screen-recording permission on KDE Plasma: granted when KWin serves the program's
// screenshots, else as the portal's grant says (`portal`); asked for through the portal.
PermissionProbe kwin_screenshot_probe(PermissionProbe portal);

// A ScreenCapture for KDE Plasma: KWin's screenshot where it serves the program; where KWin
// refuses, `fallback` (the portal's capture). For the instance's one thread.
std::unique_ptr<ScreenCapture> make_kwin_screen_capture(std::unique_ptr<ScreenCapture> fallback);

}  // namespace pellwick::platform
