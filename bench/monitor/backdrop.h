#pragma once
// A full-screen override-redirect window over everything else, so that a capture meets a known
// picture. Includes Xlib: include it after every header whose names its macros clash with.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <vector>

namespace pellwick::bench {

// A full-screen window showing `pixels` (0x00RRGGBB, the screen's size).
struct Backdrop {
  Display* display = XOpenDisplay(nullptr);
  Window window = None;

  explicit Backdrop(std::vector<std::uint32_t> (*picture)(int, int)) {
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window = XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    std::vector<std::uint32_t> pixels = picture(width, height);
    XImage* image =
        XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr;  // the vector owns the pixels
    XDestroyImage(image);
    XSync(display, False);
  }
  ~Backdrop() {
    if (display == nullptr) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
};

}  // namespace pellwick::bench
