// Time from starting a program to its page's final picture. Polls the largest viewable window
// of the program's process: the first painted moment is the first picture with more than one
// colour (a blank window, before the page paints, is one flat colour); the final picture is the
// last change before the picture then stays the same for 500 ms. Prints "<first ms> <final ms>"
// and ends the program.
//
//   first_paint [timeout-ms=20000] -- program [args...]     (needs DISPLAY with an EWMH window
//                                                             manager, e.g. openbox)
//
// A page that changes on its own more often than every 500 ms never settles; a ticking timer
// text changes once a second, so programs are measured with their timers stopped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The page's final picture is the one that then stays unchanged this long.
constexpr auto kSettled = std::chrono::milliseconds(500);

std::vector<Window> client_windows(Display* d) {
  std::vector<Window> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0,
                         4096, False, XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
      data != nullptr) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    out.assign(windows, windows + count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// One 32-bit value of a window property (CARDINAL or WINDOW), or -1.
long property_value(Display* d, Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type,
                         &format, &count, &rest, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    value = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return value;
}

// The process of a top-level window: its own _NET_WM_PID, else its client leader's (GTK 3 puts
// the pid only on the hidden leader window that all of a program's top-levels name).
long window_pid(Display* d, Window w) {
  const long pid = property_value(d, w, "_NET_WM_PID");
  if (pid > 0) return pid;
  const long leader = property_value(d, w, "WM_CLIENT_LEADER");
  if (leader <= 0 || static_cast<Window>(leader) == w) return -1;
  return property_value(d, static_cast<Window>(leader), "_NET_WM_PID");
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Picture {
  bool varied = false;       // more than one colour: the page has painted something
  std::uint64_t digest = 0;  // of every pixel, to tell one picture from the next
  long area = 0;
};

// The window's content now, or nothing while it is not viewable.
std::optional<Picture> picture(Display* d, Window w) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  Picture out;
  out.area = static_cast<long>(attributes.width) * attributes.height;
  std::uint64_t digest = 1469598103934665603ULL;  // FNV-1a over the rows' bytes
  for (int y = 0; y < image->height; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(image->data) +
                      static_cast<std::ptrdiff_t>(y) * image->bytes_per_line;
    for (int i = 0; i < image->bytes_per_line; ++i) digest = (digest ^ row[i]) * 1099511628211ULL;
  }
  out.digest = digest;
  const unsigned long first = XGetPixel(image, 0, 0);
  for (int y = 0; y < image->height && !out.varied; y += 2) {
    for (int x = 0; x < image->width; x += 2) {
      if (XGetPixel(image, x, y) != first) {
        out.varied = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return out;
}

// The picture of the program's largest viewable top-level window, if it has one.
std::optional<Picture> program_picture(Display* d, pid_t child) {
  std::optional<Picture> best;
  for (Window w : client_windows(d)) {
    if (window_pid(d, w) != child) continue;
    std::optional<Picture> p = picture(d, w);
    if (p && (!best || p->area > best->area)) best = p;
  }
  return best;
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Ends the program: SIGTERM, then SIGKILL after 2 s.
void end_program(pid_t child) {
  kill(child, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int first_arg = 1;
  long timeout_ms = 20000;
  if (argc > 2 && std::strcmp(argv[1], "--") != 0) {
    timeout_ms = std::atol(argv[1]);
    first_arg = 2;
  }
  if (first_arg < argc && std::strcmp(argv[first_arg], "--") == 0) ++first_arg;
  if (first_arg >= argc) {
    std::fprintf(stderr, "usage: first_paint [timeout-ms] -- program [args...]\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The program's own output would mix with the figure on standard output: it goes to
    // standard error, where a failure can be read.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execvp(argv[first_arg], argv + first_arg);
    _exit(127);
  }
  int rc = 1;
  std::optional<Clock::time_point> first_painted;
  Clock::time_point last_change{};
  std::uint64_t last_digest = 0;
  for (;;) {
    const auto now = Clock::now();
    if (ms_between(start, now) > static_cast<double>(timeout_ms)) {
      std::fprintf(stderr, "%s within %ld ms\n",
                   first_painted ? "the picture did not settle" : "no painted window", timeout_ms);
      break;
    }
    if (std::optional<Picture> p = program_picture(d, child); p && p->varied) {
      if (!first_painted) {
        first_painted = now;
        last_change = now;
        last_digest = p->digest;
      } else if (p->digest != last_digest) {
        last_change = now;
        last_digest = p->digest;
      } else if (now - last_change >= kSettled) {
        std::printf("%.0f %.0f\n", ms_between(start, *first_painted),
                    ms_between(start, last_change));
        rc = 0;
        break;
      }
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "the program ended before its picture settled\n");
      XCloseDisplay(d);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end_program(child);
  XCloseDisplay(d);
  return rc;
}
