// Figures for the monitoring: one screenshot of a 1920 x 1080 screen from capture to base64
// text beside the previous pipeline; the idle watcher's CPU with no input, and how much of a
// steadily moving mouse it counts, beside the previous 100-ms XScreenSaver poll.
//
//   monitor_bench [idle-seconds]     (needs DISPLAY; idle-seconds defaults to 60)
//
// The screen is first covered with a window showing a busy synthetic picture, so that the
// encoder works on something like a desktop rather than a black screen.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/base64.h"
#include "platform/clock.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/screen_capture_x11.h"
#include "reference/lanczos_reference.h"
#include "state/app_state.h"
#include "tracker/idle_watcher.h"
#include "tracker/screenshot_encoder.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <pthread.h>
#include <webp/encode.h>

#include <atomic>
#include <thread>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double thread_cpu_of(std::thread& thread) {
  clockid_t id{};
  if (pthread_getcpuclockid(thread.native_handle(), &id) != 0) return 0.0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The encoder as it was configured before libwebp's helper thread was turned on.
std::vector<std::uint8_t> encode_webp_single_threaded(const pellwick::RgbaImage& image) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 0;
  config.alpha_compression = 1;
  config.quality = pellwick::tracker::kScreenshotQuality;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.width * 4));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  WebPEncode(&config, &picture);
  std::vector<std::uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&picture);
  return out;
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
  std::vector<double> old_fit, old_encode, old_total_cpu;
  bool same_pixels = true;
  bool same_bytes = true;
  std::size_t text_size = 0;
  pellwick::RgbaImage shot;
  for (int run = 0; run < kRuns; ++run) {
    const double p0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto image = capture->capture_first_monitor();
    const auto t1 = std::chrono::steady_clock::now();
    const double open_cpu_ms = (process_cpu_seconds() - p0) * 1000;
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
    // CPU of the whole process: the resize's helper threads count too.
    total_cpu.push_back((process_cpu_seconds() - p0) * 1000);
    // The previous pipeline on the same picture: one-threaded resize, WebP without its helper.
    const double q0 = process_cpu_seconds();
    const auto u0 = std::chrono::steady_clock::now();
    const pellwick::RgbaImage old_fitted =
        pellwick::reference::reference_resize_lanczos3(*image, fitted.width, fitted.height);
    const auto u1 = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> old_webp = encode_webp_single_threaded(old_fitted);
    const auto u2 = std::chrono::steady_clock::now();
    (void)pellwick::base64_encode(old_webp);
    old_total_cpu.push_back((process_cpu_seconds() - q0) * 1000 + open_cpu_ms);
    old_fit.push_back(Ms(u1 - u0).count());
    old_encode.push_back(Ms(u2 - u1).count());
    same_pixels = same_pixels && old_fitted.pixels == fitted.pixels;
    same_bytes = same_bytes && old_webp == *webp;
    text_size = text.size();
    shot = std::move(*image);
    open_capture.push_back(Ms(t1 - t0).count());
    fit.push_back(Ms(t2 - t1).count());
    encode.push_back(Ms(t3 - t2).count());
    base64.push_back(Ms(t4 - t3).count());
    total.push_back(Ms(t4 - t0).count());
  }
  std::printf("screenshot of a %ux%u %s screen, median of %d runs (target: total < 25 ms)\n",
              shot.width, shot.height, busy ? "busy synthetic" : "desktop-like", kRuns);
  std::printf("  first capture (connection, shared memory)  %7.2f ms\n", first_ms);
  std::printf("  capture + RGBA                 %7.2f ms\n", median(open_capture));
  std::printf("  Lanczos3 fit to 800x450        %7.2f ms\n", median(fit));
  std::printf("  WebP lossy q75                 %7.2f ms\n", median(encode));
  std::printf("  base64                         %7.2f ms\n", median(base64));
  std::printf("  total                          %7.2f ms  (best %.2f ms)\n", median(total),
              *std::min_element(total.begin(), total.end()));
  std::printf("  total CPU of the process        %7.2f ms  (the X server's copy not counted)\n",
              median(total_cpu));
  std::printf(
      "  previous: Lanczos3 one thread  %7.2f ms, WebP without helper %7.2f ms, total CPU "
      "%7.2f ms\n",
      median(old_fit), median(old_encode), median(old_total_cpu));
  std::printf("  same pixels after the resize: %s; same WebP bytes: %s\n",
              same_pixels ? "yes" : "NO", same_bytes ? "yes" : "NO");
  std::printf("  base64 text: %zu bytes\n", text_size);
  return 0;
}

// Moves the pointer by small steps every 8 ms (a mouse at 125 Hz) for `ms`, through XTest, so
// that the server sees device input. Returns how long the motion lasted, in ms.
double move_mouse(Display* display, int ms) {
  const auto begin = std::chrono::steady_clock::now();
  const auto end = begin + std::chrono::milliseconds(ms);
  int step = 0;
  while (std::chrono::steady_clock::now() < end) {
    ++step;
    XTestFakeMotionEvent(display, -1, 300 + step % 200, 300 + step % 150, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  return Ms(std::chrono::steady_clock::now() - begin).count();
}

int bench_idle(int seconds) {
  Display* mouse = XOpenDisplay(nullptr);
  if (mouse == nullptr) {
    std::fprintf(stderr, "no X display (set DISPLAY)\n");
    return 1;
  }
  constexpr int kMotionMs = 5000;

  // The watcher as the program runs it: its own thread and X connection, the timer running.
  pellwick::MonitorFlags flags(0);
  flags.running = true;
  std::atomic<bool> stop{false};
  std::thread watcher_thread([&] {
    auto source = pellwick::platform::make_x11_idle_source();
    pellwick::tracker::IdleWatcher watcher(flags);
    while (!stop) (void)watcher.step(*source, pellwick::platform::system_clock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // first reading taken
  const double cpu0 = thread_cpu_of(watcher_thread);
  const auto wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = thread_cpu_of(watcher_thread) - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  // Timer stopped, after one input: the watcher counts nothing and sleeps until input.
  flags.running = false;
  (void)move_mouse(mouse, 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double stopped_cpu0 = thread_cpu_of(watcher_thread);
  const auto stopped_wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, 10)));
  const double stopped_cpu = thread_cpu_of(watcher_thread) - stopped_cpu0;
  const double stopped_wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_wall0).count();
  flags.running = true;
  (void)move_mouse(mouse, 50);  // wakes a watcher that blocked before the stop
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::uint64_t counted0 = flags.input_count;
  const double motion_ms = move_mouse(mouse, kMotionMs);
  // Motion that starts and ends inside slots touches one slot more than it lasts.
  const double slots =
      std::ceil(motion_ms / static_cast<double>(pellwick::tracker::kIdlePollMs)) + 1;
  // The slot in which the motion ended is counted at its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(pellwick::tracker::kIdlePollMs + 50));
  const std::uint64_t counted = flags.input_count - counted0;
  stop = true;
  (void)move_mouse(mouse, 300);  // wakes the watcher so that it sees `stop`
  watcher_thread.join();

  // The previous watcher in the same run: an XScreenSaver query every 100 ms, a count when the
  // idle time dropped.
  std::atomic<bool> old_stop{false};
  std::atomic<int> old_counted{0};
  std::atomic<int> old_polls{0};
  std::thread old_thread([&] {
    Display* d = XOpenDisplay(nullptr);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    unsigned long last_idle = ~0ul;
    while (!old_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pellwick::tracker::kIdlePollMs));
      XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
      if (info->idle < last_idle && last_idle != ~0ul) ++old_counted;
      last_idle = info->idle;
      ++old_polls;
    }
    XFree(info);
    XCloseDisplay(d);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double old_cpu0 = thread_cpu_of(old_thread);
  std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds, 10)));
  const double old_cpu = thread_cpu_of(old_thread) - old_cpu0;
  const int old_counted0 = old_counted;
  const int old_polls0 = old_polls;
  (void)move_mouse(mouse, kMotionMs);
  const int old_counted_motion = old_counted - old_counted0;
  const int old_polls_motion = old_polls - old_polls0;
  old_stop = true;
  old_thread.join();
  XCloseDisplay(mouse);

  std::printf(
      "idle watcher, timer running, no input for %.1f s: %.3f ms CPU = %.4f %% of one core "
      "(target < 0.02 %%)\n"
      "  previous 100-ms XScreenSaver poll: %.4f %% of one core (client side only)\n"
      "idle watcher, timer stopped, no input after one input: %.4f %% of one core\n"
      "continuous mouse motion (125 Hz, %d ms): %llu of %.0f slots counted = %.0f %% (target "
      ">= 95 %%)\n"
      "  previous 100-ms XScreenSaver poll: %d of %d polls counted = %.0f %%\n",
      wall, cpu * 1000, cpu / wall * 100, old_cpu / std::min(seconds, 10) * 100,
      stopped_cpu / stopped_wall * 100, kMotionMs, static_cast<unsigned long long>(counted), slots,
      static_cast<double>(counted) / slots * 100, old_counted_motion, old_polls_motion,
      old_polls_motion > 0 ? 100.0 * old_counted_motion / old_polls_motion : 0.0);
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
