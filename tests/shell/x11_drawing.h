#pragma once
// X11 requests the shell GUI tests send on GTK's own connection, kept apart from the tests
// because Xlib's macros (Status, Bool) clash with the project's names.

namespace pellwick::shell::testing {

// Main thread, X11 backend: makes a window, destroys it, then draws into it as cairo does (a
// RENDER picture on it) and waits for the server's answer, so that the error comes back now.
void draw_into_a_gone_window();

}  // namespace pellwick::shell::testing
