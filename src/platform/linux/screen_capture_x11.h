#pragma once
// Capture of the first monitor of an X11 screen.

#include <memory>

#include "platform/screen_capture.h"

namespace pellwick::platform {

// A ScreenCapture over its own X connection, opened here on the calling thread: only that
// thread may use it and destroy it.
//
// The monitors are those XRandR lists (RandR 1.5 monitors), the primary one moved to the front;
// the first is captured through a MIT-SHM segment when the server offers one to this client,
// else with XGetImage, and converted to opaque RGBA. Errors: "No monitor found" when the list
// is empty; otherwise a short text naming the step that failed.
std::unique_ptr<ScreenCapture> make_x11_screen_capture();

}  // namespace pellwick::platform
