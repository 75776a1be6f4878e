// Figures for the monitoring: one screenshot of a 1920 x 1080 screen from capture to base64
// text beside the previous pipeline; the idle watcher's CPU with no input, and how much of a
// steadily moving mouse it counts, beside the previous 100-ms XScreenSaver poll.
//
//   monitor_bench [idle-seconds [runs]]   (needs DISPLAY; idle-seconds defaults to 60, 0 skips
//                                          the idle watcher; runs defaults to 15)
//   monitor_bench 0 runs wayland          (the whole screenshot through the X11 capture, the
//                                          wlroots screen copy and the desktop portal, side by
//                                          side: bench/wayland_capture.sh starts the desktops)
//
// The screen is first covered with a full-screen window showing a picture: a desktop drawn
// with Pango and Cairo (windows of text, a photograph), then a busy synthetic picture. For
// each, the capture's steps are timed as the program runs them (CPU of the process and wall
// time), the capture's X requests on their own, and the encoder alone called in several ways
// that might give the same bytes faster.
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
#include "monitor/desktop_picture.h"
#include "monitor/thread_cpu.h"
#include "platform/clock.h"
#include "platform/linux/idle_source_x11.h"
#include "platform/linux/pixel_layout.h"
#include "platform/linux/portal_screenshot.h"
#include "platform/linux/screen_capture_wlr.h"
#include "platform/linux/screen_capture_x11.h"
#include "reference/lanczos_reference.h"
#include "state/app_state.h"
#include "tracker/idle_watcher.h"
#include "tracker/screenshot_encoder.h"

// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <webp/encode.h>

#include "monitor/backdrop.h"               // includes Xlib
#include "platform/linux/x_image_layout.h"  // includes Xlib

#include <atomic>
#include <thread>

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

using pellwick::bench::Backdrop;
using pellwick::bench::thread_cpu_of;

// Process CPU and wall time of one call, in ms.
struct Cost {
  double cpu = 0;
  double wall = 0;
};
template <typename F>
Cost measure(F&& f) {
  const double c0 = process_cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return {(process_cpu_seconds() - c0) * 1000, Ms(std::chrono::steady_clock::now() - t0).count()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians of repeated costs.
struct Costs {
  std::vector<double> cpu, wall;
  void add(Cost c) {
    cpu.push_back(c.cpu);
    wall.push_back(c.wall);
  }
  double cpu_ms() const { return median(cpu); }
  double wall_ms() const { return median(wall); }
};

// One way of calling libwebp with the fixed settings (lossy, quality 75, alpha compression on);
// the ways differ only in how the pixels are handed over and in the helper thread.
struct EncoderWay {
  const char* name;
  int use_argb;
  bool rgbx;  // WebPPictureImportRGBX (alpha ignored) instead of WebPPictureImportRGBA
  int thread_level;
};

std::vector<std::uint8_t> encode_webp_way(const pellwick::RgbaImage& image, const EncoderWay& way) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 0;
  config.alpha_compression = 1;
  config.quality = pellwick::tracker::kScreenshotQuality;
  config.thread_level = way.thread_level;
  WebPPicture picture;
  WebPPictureInit(&picture);
  picture.use_argb = way.use_argb;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  const int stride = static_cast<int>(image.width * 4);
  if (way.rgbx) {
    WebPPictureImportRGBX(&picture, image.pixels.data(), stride);
  } else {
    WebPPictureImportRGBA(&picture, image.pixels.data(), stride);
  }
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

// The encoder as it was configured before libwebp's helper thread was turned on.
constexpr EncoderWay kPreviousEncoder{"previous: ARGB import of RGBA, no helper thread", 1, false,
                                      0};

// The capture's own steps on a connection of their own: XGetImage (the screen copied through
// the socket), XShmGetImage into a segment kept between calls, and the conversion to RGBA.
void print_capture_steps(int runs) {
  Display* d = XOpenDisplay(nullptr);
  const int screen = DefaultScreen(d);
  const auto width = static_cast<unsigned>(DisplayWidth(d, screen));
  const auto height = static_cast<unsigned>(DisplayHeight(d, screen));
  XShmSegmentInfo info{};
  XImage* shm =
      XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                      ZPixmap, nullptr, &info, width, height);
  info.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(shm->bytes_per_line) * height, IPC_CREAT | 0600);
  info.shmaddr = shm->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(d, &info);
  XSync(d, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  Costs get_image, shm_image, convert;
  for (int run = 0; run < runs; ++run) {
    get_image.add(measure([&] {
      XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, width, height, AllPlanes, ZPixmap);
      XDestroyImage(image);
    }));
    shm_image.add(measure([&] { XShmGetImage(d, DefaultRootWindow(d), shm, 0, 0, AllPlanes); }));
    convert.add(measure([&] {
      (void)pellwick::platform::pixels_to_rgba(pellwick::platform::layout_of(*shm),
                                               reinterpret_cast<std::uint8_t*>(shm->data));
    }));
  }
  XShmDetach(d, &info);
  XSync(d, False);
  shm->data = nullptr;
  XDestroyImage(shm);
  shmdt(info.shmaddr);
  XCloseDisplay(d);
  std::printf(
      "  capture steps, CPU of this process / wall, ms (the X server's copy is its own):\n");
  std::printf("    XGetImage through the socket   %6.2f / %6.2f\n", get_image.cpu_ms(),
              get_image.wall_ms());
  std::printf("    XShmGetImage into a segment    %6.2f / %6.2f\n", shm_image.cpu_ms(),
              shm_image.wall_ms());
  std::printf("    BGRX -> RGBA into a new image  %6.2f / %6.2f\n", convert.cpu_ms(),
              convert.wall_ms());
}

int bench_capture(const char* what, std::vector<std::uint32_t> (*picture)(int, int), int runs) {
  Backdrop backdrop(picture);
  if (backdrop.display == nullptr) {
    std::fprintf(stderr, "no X display (set DISPLAY)\n");
    return 1;
  }
  // As in the program: one capture source on the capturing thread, kept between captures.
  const auto made = std::chrono::steady_clock::now();
  auto capture = pellwick::platform::make_x11_screen_capture();
  (void)capture->capture_first_monitor();
  const double first_ms = Ms(std::chrono::steady_clock::now() - made).count();
  Costs capture_cost, fit_cost, encode_cost, base64_cost, total_cost, old_fit_cost, old_total_cost;
  bool same_pixels = true;
  bool same_bytes = true;
  std::size_t text_size = 0;
  std::size_t webp_size = 0;
  pellwick::RgbaImage shot;
  pellwick::RgbaImage fitted_shot;
  for (int run = 0; run < runs; ++run) {
    pellwick::Result<pellwick::RgbaImage> image = pellwick::make_error("not run");
    pellwick::RgbaImage fitted;
    pellwick::Result<std::vector<std::uint8_t>> webp = pellwick::make_error("not run");
    std::string text;
    Cost c, f, e, b;
    const Cost total = measure([&] {
      c = measure([&] { image = capture->capture_first_monitor(); });
      if (!image.ok()) return;
      f = measure([&] { fitted = pellwick::tracker::fit_screenshot(*image); });
      e = measure([&] { webp = pellwick::tracker::encode_webp(fitted); });
      if (!webp.ok()) return;
      b = measure([&] { text = pellwick::base64_encode(*webp); });
    });
    if (!image.ok() || !webp.ok()) {
      std::fprintf(stderr, "capture or encoding failed\n");
      return 1;
    }
    capture_cost.add(c);
    fit_cost.add(f);
    encode_cost.add(e);
    base64_cost.add(b);
    total_cost.add(total);
    // The previous pipeline on the same picture: one-threaded resize, WebP without its helper.
    pellwick::RgbaImage old_fitted;
    std::vector<std::uint8_t> old_webp;
    const Cost old_fit = measure([&] {
      old_fitted =
          pellwick::reference::reference_resize_lanczos3(*image, fitted.width, fitted.height);
    });
    const Cost old_rest = measure([&] {
      old_webp = encode_webp_way(old_fitted, kPreviousEncoder);
      (void)pellwick::base64_encode(old_webp);
    });
    old_fit_cost.add(old_fit);
    old_total_cost.add({c.cpu + old_fit.cpu + old_rest.cpu, c.wall + old_fit.wall + old_rest.wall});
    same_pixels = same_pixels && old_fitted.pixels == fitted.pixels;
    same_bytes = same_bytes && old_webp == *webp;
    text_size = text.size();
    webp_size = webp->size();
    shot = std::move(*image);
    fitted_shot = std::move(fitted);
  }
  std::printf("screenshot of a %ux%u %s, median of %d runs, ms (target: total < 25 ms)\n",
              shot.width, shot.height, what, runs);
  std::printf("  first capture (connection, shared memory)        wall %7.2f\n", first_ms);
  std::printf("                                  CPU of the process   wall\n");
  std::printf("  capture + RGBA (XShm)                %7.2f      %7.2f\n", capture_cost.cpu_ms(),
              capture_cost.wall_ms());
  std::printf("  Lanczos3 fit to %ux%u          %7.2f      %7.2f\n", fitted_shot.width,
              fitted_shot.height, fit_cost.cpu_ms(), fit_cost.wall_ms());
  std::printf("  WebP lossy q75                       %7.2f      %7.2f\n", encode_cost.cpu_ms(),
              encode_cost.wall_ms());
  std::printf("  base64                               %7.2f      %7.2f\n", base64_cost.cpu_ms(),
              base64_cost.wall_ms());
  std::printf("  total                                %7.2f      %7.2f\n", total_cost.cpu_ms(),
              total_cost.wall_ms());
  std::printf("  previous pipeline: resize one thread CPU %.2f ms, total CPU %.2f ms\n",
              old_fit_cost.cpu_ms(), old_total_cost.cpu_ms());
  std::printf("  same pixels after the resize as before: %s; same WebP bytes as before: %s\n",
              same_pixels ? "yes" : "NO", same_bytes ? "yes" : "NO");
  std::printf("  WebP %zu bytes, base64 text %zu bytes\n", webp_size, text_size);
  print_capture_steps(runs);

  // The encoder alone on the same fitted picture, each way in turn so that all see the same
  // load; the bytes of every way are compared with the program's.
  const std::vector<EncoderWay> ways = {
      {"program: ARGB import of RGBA, helper thread", 1, false, 1},
      kPreviousEncoder,
      {"YUV import of RGBA (no ARGB copy), helper", 0, false, 1},
      {"ARGB import of RGBX (alpha not read), helper", 1, true, 1},
      {"YUV import of RGBX, helper", 0, true, 1},
  };
  const std::vector<std::uint8_t> reference = *pellwick::tracker::encode_webp(fitted_shot);
  std::vector<Costs> way_costs(ways.size());
  std::vector<bool> way_same(ways.size(), true);
  for (int run = 0; run < runs; ++run) {
    for (std::size_t i = 0; i < ways.size(); ++i) {
      std::vector<std::uint8_t> bytes;
      way_costs[i].add(measure([&] { bytes = encode_webp_way(fitted_shot, ways[i]); }));
      way_same[i] = way_same[i] && bytes == reference;
    }
  }
  std::printf("  the encoder alone on the same %ux%u picture:   CPU     wall   same bytes\n",
              fitted_shot.width, fitted_shot.height);
  for (std::size_t i = 0; i < ways.size(); ++i) {
    std::printf("    %-46s %7.2f  %7.2f   %s\n", ways[i].name, way_costs[i].cpu_ms(),
                way_costs[i].wall_ms(), way_same[i] ? "yes" : "NO");
  }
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

// One whole screenshot (capture, fit, WebP, base64) through `capture`, `runs` times; prints the
// medians beside the X11 capture of the same run. Nothing when `capture` is null.
void bench_screenshot_through(const char* what, pellwick::platform::ScreenCapture* capture,
                              int runs) {
  if (capture == nullptr) {
    std::printf("  %-34s not offered here\n", what);
    return;
  }
  Costs capture_cost, total_cost;
  pellwick::RgbaImage shot;
  for (int run = 0; run < runs; ++run) {
    pellwick::Result<pellwick::RgbaImage> image = pellwick::make_error("not run");
    pellwick::Result<std::string> text = pellwick::make_error("not run");
    Cost c;
    const Cost total = measure([&] {
      c = measure([&] { image = capture->capture_first_monitor(); });
      if (image.ok()) text = pellwick::tracker::encode_screenshot(*image);
    });
    if (!image.ok() || !text.ok()) {
      std::printf("  %-34s failed: %s\n", what,
                  image.ok() ? text.error().c_str() : image.error().c_str());
      return;
    }
    capture_cost.add(c);
    total_cost.add(total);
    shot = std::move(*image);
  }
  std::printf("  %-34s %4ux%-4u capture %7.2f / %7.2f   whole screenshot %7.2f / %7.2f\n", what,
              shot.width, shot.height, capture_cost.cpu_ms(), capture_cost.wall_ms(),
              total_cost.cpu_ms(), total_cost.wall_ms());
}

// The Wayland captures beside the X11 one, in the same run: the wlroots screen copy where
// WAYLAND_DISPLAY names a compositor that offers it, the desktop portal where
// PELLWICK_BENCH_PORTAL=1 (its session bus must hold the grant). CPU is this process's; the
// compositor's and the portal's own work is theirs.
void bench_wayland_captures(int runs) {
  std::printf(
      "screenshots on each desktop, median of %d runs, CPU of the process / wall, ms "
      "(target on Wayland: CPU < 60 ms)\n",
      runs);
  {
    Backdrop backdrop(&pellwick::bench::rendered_desktop);
    auto x11 =
        backdrop.display != nullptr ? pellwick::platform::make_x11_screen_capture() : nullptr;
    if (x11) (void)x11->capture_first_monitor();
    bench_screenshot_through("X11 (XShm)", x11.get(), runs);
  }
  auto wlr = pellwick::platform::make_wlr_screen_capture();
  if (wlr) (void)wlr->capture_first_monitor();
  bench_screenshot_through("wlroots screen copy", wlr.get(), runs);
  const char* portal = std::getenv("PELLWICK_BENCH_PORTAL");
  auto through_portal = portal != nullptr && std::string(portal) == "1"
                            ? pellwick::platform::make_portal_screen_capture([] { return true; })
                            : nullptr;
  if (through_portal) (void)through_portal->capture_first_monitor();
  bench_screenshot_through("desktop portal (GNOME Shell)", through_portal.get(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  if (argc > 3 && std::string(argv[3]) == "wayland") {
    bench_wayland_captures(runs);
    return 0;
  }
  if (int rc = bench_capture("rendered desktop (windows of text, a photograph)",
                             &pellwick::bench::rendered_desktop, runs);
      rc != 0) {
    return rc;
  }
  if (int rc = bench_capture("busy synthetic screen (pixel noise, the hard case)",
                             &pellwick::bench::busy_synthetic, runs);
      rc != 0) {
    return rc;
  }
  return seconds > 0 ? bench_idle(seconds) : 0;
}
