// Figures for the monitoring: one screenshot of a 1920 x 1080 screen from capture to base64
// text, and the CPU the idle watcher costs while it polls.
//
//   monitor_bench [idle-seconds]     (needs DISPLAY; idle-seconds defaults to 60)
//
// The screen is first covered with a window showing a busy synthetic picture, so that the
// encoder works on something like a desktop rather than a black screen.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "common/base64.h"
#include "platform/clock.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/screen_capture_x11.h"
#include "tracker/idle_watcher.h"
#include "tracker/screenshot_encoder.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A full-screen window with gradients, blocks and fine noise.
struct Backdrop {
  Display* display = XOpenDisplay(nullptr);
  Window window = None;

  // busy: gradients, checks and rows of pixel noise (a hard case for the encoder);
  // desktop: light panels with rows of dark word-like strokes and one photo-like gradient.
  explicit Backdrop(bool busy) {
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
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
      int word_end = 0;
      bool ink_word = false;
      for (int x = 0; x < width; ++x) {
        std::uint32_t r = static_cast<std::uint32_t>(x * 255 / width);
        std::uint32_t g = static_cast<std::uint32_t>(y * 255 / height);
        std::uint32_t b = ((x / 64 + y / 48) % 2) * 200;
        if (busy) {
          if ((y / 16) % 3 == 0 && (x / 8) % 5 != 0) {
            r = g = b = random() % 2 ? 20 : 235;
          }
        } else if (x > 1300 && y > 200 && y < 800) {
          // photo-like region: keep the gradient
        } else {
          r = g = b = x < 250 ? 225 : 250;  // side bar and page
          if (x >= word_end) {
            word_end = x + 4 + static_cast<int>(random() % 40);
            ink_word = random() % 4 != 0;
          }
          const bool text_row = y % 22 >= 6 && y % 22 < 17;
          if (text_row && ink_word && (x * 7 + y * 3) % 5 < 2) r = g = b = 30;
        }
        pixels[static_cast<std::size_t>(y) * width + x] = (r << 16) | (g << 8) | b;
      }
    }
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int bench_capture(bool busy) {
  Backdrop backdrop(busy);
  if (backdrop.display == nullptr) {
    std::fprintf(stderr, "no X display (set DISPLAY)\n");
    return 1;
  }
  // As in the program: one capture source on the capturing thread, kept between captures.
  const auto made = std::chrono::steady_clock::now();
  auto capture = pellwick::platform::make_x11_screen_capture();
  (void)capture->capture_first_monitor();
  const double first_ms = Ms(std::chrono::steady_clock::now() - made).count();
  constexpr int kRuns = 15;
  std::vector<double> open_capture, fit, encode, base64, total, total_cpu;
  std::size_t text_size = 0;
  pellwick::RgbaImage shot;
  for (int run = 0; run < kRuns; ++run) {
    const double c0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto image = capture->capture_first_monitor();
    const auto t1 = std::chrono::steady_clock::now();
    if (!image.ok()) {
      std::fprintf(stderr, "capture failed: %s\n", image.error().c_str());
      return 1;
    }
    const pellwick::RgbaImage fitted = pellwick::tracker::fit_screenshot(*image);
    const auto t2 = std::chrono::steady_clock::now();
    auto webp = pellwick::tracker::encode_webp(fitted);
    const auto t3 = std::chrono::steady_clock::now();
    if (!webp.ok()) {
      std::fprintf(stderr, "encoding failed: %s\n", webp.error().c_str());
      return 1;
    }
    const std::string text = pellwick::base64_encode(*webp);
    const auto t4 = std::chrono::steady_clock::now();
    total_cpu.push_back((thread_cpu_seconds() - c0) * 1000);
    text_size = text.size();
    shot = std::move(*image);
    open_capture.push_back(Ms(t1 - t0).count());
    fit.push_back(Ms(t2 - t1).count());
    encode.push_back(Ms(t3 - t2).count());
    base64.push_back(Ms(t4 - t3).count());
    total.push_back(Ms(t4 - t0).count());
  }
  std::printf("screenshot of a %ux%u %s screen, median of %d runs (target: total < 60 ms)\n",
              shot.width, shot.height, busy ? "busy synthetic" : "desktop-like", kRuns);
  std::printf("  first capture (connection, shared memory)  %7.2f ms\n", first_ms);
  std::printf("  capture + RGBA                 %7.2f ms\n", median(open_capture));
  std::printf("  Lanczos3 fit to 800x450        %7.2f ms\n", median(fit));
  std::printf("  WebP lossy q75                 %7.2f ms\n", median(encode));
  std::printf("  base64                         %7.2f ms\n", median(base64));
  std::printf("  total                          %7.2f ms  (best %.2f ms)\n", median(total),
              *std::min_element(total.begin(), total.end()));
  std::printf("  total CPU of this thread        %7.2f ms  (the X server's copy not counted)\n",
              median(total_cpu));
  std::printf("  base64 text: %zu bytes\n", text_size);
  return 0;
}

int bench_idle(int seconds) {
  // The watcher thread's own work: the poll loop over the real X11 source, with the timer
  // running so that every poll reads the idle time.
  pellwick::MonitorFlags flags(0);
  flags.running = true;
  auto source = pellwick::platform::make_x11_idle_source();
  if (!source->last_input_tick()) {
    std::fprintf(stderr, "no idle time from the X server\n");
    return 1;
  }
  pellwick::tracker::IdleWatcher watcher(flags);
  auto& clock = pellwick::platform::system_clock();
  const int polls = seconds * 10;
  // The same number of 100-ms sleeps without polling: what the wake-ups alone cost here.
  const double base0 = thread_cpu_seconds();
  for (int i = 0; i < polls / 4; ++i) clock.sleep_ms(pellwick::tracker::kIdlePollMs);
  const double wake_cpu = (thread_cpu_seconds() - base0) / (polls / 4);

  const double cpu0 = thread_cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < polls; ++i) {
    clock.sleep_ms(pellwick::tracker::kIdlePollMs);
    (void)watcher.poll(*source, clock);
  }
  const double cpu = thread_cpu_seconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf(
      "idle watcher over %.1f s (%d polls): %.3f ms CPU = %.4f %% of one core (target < 0.1 %%)\n"
      "  of which the 10 wake-ups a second alone: %.1f us each = %.4f %%; the polls: %.1f us "
      "each\n  (client side only; the X server's share is not counted)\n",
      wall, polls, cpu * 1000, cpu / wall * 100, wake_cpu * 1e6, wake_cpu * 10 * 100,
      (cpu / polls - wake_cpu) * 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  for (const bool busy : {false, true}) {
    if (const int rc = bench_capture(busy); rc != 0) return rc;
  }
  return bench_idle(seconds);
}
