#pragma once
// The foreground window of an X11 session: its title and its application's name.

#include <memory>

#include "platform/foreground_window.h"

namespace pellwick::platform {

// A ForegroundWindow over its own X connection, opened here on the calling thread: only that
// thread may use it and destroy it.
//
// The window: the root's _NET_ACTIVE_WINDOW when an EWMH window manager runs; without one, the
// input-focus window walked up to its top-level window. The title: _NET_WM_NAME (UTF-8), else
// WM_NAME, else empty; cut to kMaxTitleUnits. The application: the Name of the installed desktop
// entry of the window's executable (_NET_WM_PID, /proc/PID/exe), else the executable's file name
// without extension, else the class of WM_CLASS.
//
// nullopt when no display could be opened, no window is active, the window has no readable
// application name, or a read fails (a window closing under us is such a failure, silently).
std::unique_ptr<ForegroundWindow> make_x11_foreground_window();

}  // namespace pellwick::platform
