#pragma once
// Xlib plumbing shared by the X11 implementations: a connection per thread, X errors that never
// end the process, and owners for the memory Xlib hands out.
//
// Threads: a connection from open_x_display belongs to the thread that opened it; only that
// thread may use it and close it (the closer runs on destruction of the DisplayPtr).

#include <X11/Xlib.h>

#include <memory>

namespace pellwick::platform::x11 {

struct DisplayCloser {
  void operator()(Display* display) const noexcept;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Opens a connection to $DISPLAY for the calling thread. X protocol errors on it go to a
// handler that counts them (ErrorTrap) instead of ending the process; errors on other
// connections go on to the handler that was installed before (GDK's, for the shell's).
// nullptr when no display can be opened.
DisplayPtr open_x_display();

// Counts the X errors that requests on `display` raise on this thread while the trap lives.
// failed() first waits for the server (XSync) so that errors of requests without a reply have
// arrived. Only connections from open_x_display are counted.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  bool failed();

 private:
  Display* display_;
  unsigned long start_count_;
};

// Frees memory that Xlib allocated (property data, image lists, ...).
struct XFreeDeleter {
  void operator()(void* data) const noexcept {
    if (data != nullptr) XFree(data);
  }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

}  // namespace pellwick::platform::x11
