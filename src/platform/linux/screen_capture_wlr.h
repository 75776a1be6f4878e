#pragma once
// Capture of the first output of a wlroots compositor through its screencopy protocol.

#include <memory>

#include "platform/screen_capture.h"

namespace pellwick::platform {

// A ScreenCapture over its own Wayland connection (WAYLAND_DISPLAY), opened here on the calling
// thread: only that thread may use it and destroy it. Null when there is no Wayland display or
// the compositor does not offer zwlr_screencopy_manager_v1; then another means must serve.
//
// The first output is the first wl_output the compositor announced. Each capture copies it,
// without the cursor, into a shared-memory buffer kept for the next capture of the same size,
// and converts it to opaque RGBA with the X11 capture's converter, so equal pixels give equal
// images. No prompt: the compositor grants screencopy to every client. Errors: "No monitor
// found" when no output is announced; "Cannot read the screen image" when the compositor fails
// the copy; otherwise a short text naming the step that failed. A capture waits at most
// kWlrCaptureWaitMs for the compositor.
std::unique_ptr<ScreenCapture> make_wlr_screen_capture();

inline constexpr int kWlrCaptureWaitMs = 5000;

}  // namespace pellwick::platform
