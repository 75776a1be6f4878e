#pragma once
// Screenshots through the desktop portal (org.freedesktop.portal.Screenshot), the means GNOME
// and KDE offer on Wayland, and the portal's record of the user's consent in its permission
// store (org.freedesktop.impl.portal.PermissionStore, table "screenshot", id "screenshot").

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/permissions.h"
#include "platform/screen_capture.h"

namespace pellwick::platform {

// How long a screenshot without a dialog may take, and how long the user may take to answer
// the portal's question.
inline constexpr int kPortalScreenshotWaitMs = 30'000;
inline constexpr int kPortalDialogWaitMs = 10 * 60'000;

// Asks the portal on the session bus for a screenshot (interactive: its dialog) and waits up
// to `wait_ms` for the answer on a main context of its own, so that no other source of the
// calling thread runs meanwhile. Gives the bytes of the picture file the portal wrote, which is
// removed at once, whatever its contents. Errors: "The screenshot was cancelled" (the user
// closed the dialog), "The desktop refused the screenshot", "The desktop did not answer the
// screenshot", or the bus's own text. Any thread.
Result<std::vector<std::uint8_t>> take_portal_screenshot(bool interactive, int wait_ms);

// Whether the permission store holds "yes" in the screenshot table for the program as the
// portal knows it: by an empty app id (an unsandboxed program, as this portal sees it), or by
// `app_id` (a portal that names unsandboxed programs after the desktop entry they were started
// from). False when there is no store, no table or no entry. Any thread; one bus round trip.
bool portal_screenshot_granted(const std::string& app_id);

// The screen-recording permission through the portal: granted as the store says; asked for by a
// screenshot without the picker, which the portal, lacking a grant, answers with its own
// question to the user ("allow ... to take screenshots?"), recording the answer in the store
// itself. The picture it gives is removed unread.
PermissionProbe portal_screenshot_probe(std::string app_id);

// A ScreenCapture over the portal, without a dialog, for the instance's one thread. Each
// capture first asks `granted`; without the grant it fails with "Screen recording is not
// granted" and asks the portal nothing. The picture is the whole desktop as the portal gives it,
// decoded to opaque RGBA.
std::unique_ptr<ScreenCapture> make_portal_screen_capture(std::function<bool()> granted);

}  // namespace pellwick::platform
