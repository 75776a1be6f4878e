#include "platform/linux/kwin_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "platform/linux/glib_handle.h"
#include "platform/linux/kwin_raw_image.h"

namespace pellwick::platform {
namespace {

using VariantPtr = GlibHandle<GVariant, g_variant_unref>;
using ContextPtr = GlibHandle<GMainContext, g_main_context_unref>;
using SourcePtr = GlibHandle<GSource, g_source_unref>;

constexpr const char* kKwinName = "org.kde.KWin";
constexpr const char* kScreenShotPath = "/org/kde/KWin/ScreenShot2";
constexpr const char* kScreenShotInterface = "org.kde.KWin.ScreenShot2";
// One read at most, and the pipe size asked for.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// One call in flight and the pipe it fills, both served by the calling thread's own context.
struct Capture {
  int read_fd = -1;
  std::size_t limit = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kReadChunk);
  bool replied = false;
  bool ended = false;  // the pipe's end was read, or reading failed
  bool read_failed = false;
  bool too_large = false;
  bool timed_out = false;
  VariantPtr reply;
  GErrorPtr error;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  GError* error = nullptr;
  capture->reply.reset(g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                       nullptr, result, &error));
  capture->error.reset(error);
  capture->replied = true;
}

// Reads what the pipe holds now; stops at its end, on an error or past the limit.
gboolean on_readable(gint fd, GIOCondition, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  for (;;) {
    const ssize_t n = ::read(fd, capture->chunk.data(), capture->chunk.size());
    if (n > 0) {
      capture->bytes.insert(capture->bytes.end(), capture->chunk.begin(),
                            capture->chunk.begin() + n);
      if (capture->bytes.size() > capture->limit) {
        capture->too_large = true;
        capture->ended = true;
        return G_SOURCE_REMOVE;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    capture->read_failed = n < 0;
    capture->ended = true;
    return G_SOURCE_REMOVE;
  }
}

gboolean on_timeout(gpointer data) {
  static_cast<Capture*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Makes `context` the calling thread's default while it lives, so that the call's reply is
// dispatched there and nowhere else.
class ThreadDefault {
 public:
  explicit ThreadDefault(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;
  ~ThreadDefault() { g_main_context_pop_thread_default(context_); }

 private:
  GMainContext* context_;
};

KwinScreenshot failed(std::string text) {
  KwinScreenshot shot;
  shot.image = make_error(std::move(text));
  return shot;
}

// The picture from the reply's metadata and the pipe's bytes.
Result<RgbaImage> picture_of(GVariant* reply, const std::vector<std::uint8_t>& bytes) {
  VariantPtr results(g_variant_get_child_value(reply, 0));
  const gchar* type = nullptr;
  KwinRawLayout layout;
  if (!g_variant_lookup(results.get(), "type", "&s", &type) || std::string(type) != "raw" ||
      !g_variant_lookup(results.get(), "width", "u", &layout.width) ||
      !g_variant_lookup(results.get(), "height", "u", &layout.height) ||
      !g_variant_lookup(results.get(), "stride", "u", &layout.stride) ||
      !g_variant_lookup(results.get(), "format", "u", &layout.format)) {
    return make_error("KWin sent no raw screen image");
  }
  if (bytes.size() > kwin_raw_size(layout)) return make_error("The screen image is too large");
  return kwin_raw_to_rgba(layout, std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

// Calls `method` with `parameters`, whose last one is the handle 0: our pipe's write end.
KwinScreenshot capture_through_pipe(const char* method, GVariant* parameters, int wait_ms,
                                    std::size_t max_bytes) {
  VariantPtr parameters_owned(g_variant_ref_sink(parameters));
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    GErrorPtr owned(error);
    KwinScreenshot shot = failed(std::string("No session bus: ") + (error ? error->message : ""));
    shot.refused = true;
    return shot;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed("Cannot make a pipe for the screen image");
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // Only our end reads without blocking: the two ends are separate open files, so KWin's
  // writes keep their own mode.
  ::fcntl(read_end.get(), F_SETFL, ::fcntl(read_end.get(), F_GETFL) | O_NONBLOCK);
  // A larger pipe wakes us less often; where the system refuses, the default serves.
  (void)::fcntl(read_end.get(), F_SETPIPE_SZ, static_cast<int>(kReadChunk));

  GObjectPtr<GUnixFDList> fds(g_unix_fd_list_new());
  if (g_unix_fd_list_append(fds.get(), write_end.get(), &error) < 0) {
    GErrorPtr owned(error);
    return failed("Cannot pass the pipe to KWin");
  }
  // The list holds its own copy; the pipe ends once KWin (and the sent message) let go of it.
  write_end.reset();

  Capture capture;
  capture.read_fd = read_end.get();
  capture.limit = max_bytes;
  ContextPtr context(g_main_context_new());
  ThreadDefault as_default(context.get());
  SourcePtr timeout(g_timeout_source_new(static_cast<guint>(std::max(wait_ms, 0))));
  g_source_set_callback(timeout.get(), on_timeout, &capture, nullptr);
  g_source_attach(timeout.get(), context.get());
  SourcePtr readable(g_unix_fd_source_new(
      read_end.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(readable.get(), G_SOURCE_FUNC(on_readable), &capture, nullptr);
  g_source_attach(readable.get(), context.get());

  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  g_dbus_connection_call_with_unix_fd_list(bus.get(), kKwinName, kScreenShotPath,
                                           kScreenShotInterface, method, parameters_owned.get(),
                                           G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                                           G_MAXINT, fds.get(), cancel.get(), on_reply, &capture);
  fds.reset();

  // KWin may answer before it writes (it does) or after; the pipe is read meanwhile, so that a
  // writer waiting for room never waits on us.
  while (!capture.timed_out && !capture.too_large &&
         !(capture.replied && (capture.error || capture.ended))) {
    if (capture.replied && capture.reply && !capture.ended) {
      // Now the size is known: never take more than the reply announced.
      VariantPtr results(g_variant_get_child_value(capture.reply.get(), 0));
      guint32 stride = 0;
      guint32 height = 0;
      if (g_variant_lookup(results.get(), "stride", "u", &stride) &&
          g_variant_lookup(results.get(), "height", "u", &height)) {
        const std::size_t announced = static_cast<std::size_t>(stride) * height;
        if (announced > max_bytes) capture.too_large = true;
        capture.limit = std::min(max_bytes, announced);
        if (capture.bytes.size() > capture.limit) capture.too_large = true;
        if (capture.too_large) break;
        capture.bytes.reserve(capture.limit);
      }
    }
    g_main_context_iteration(context.get(), TRUE);
  }
  g_source_destroy(readable.get());
  g_source_destroy(timeout.get());
  if (!capture.replied) {
    // A cancelled call still completes, on this context: wait for it, so that its callback
    // never outlives `capture`.
    g_cancellable_cancel(cancel.get());
    while (!capture.replied) g_main_context_iteration(context.get(), TRUE);
    if (!capture.error)
      capture.error.reset(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled"));
    if (capture.timed_out) return failed("KWin did not finish the screenshot");
  }
  if (capture.error && !g_error_matches(capture.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_dbus_error_strip_remote_error(capture.error.get());
    KwinScreenshot shot =
        failed(std::string("KWin refused the screenshot: ") + capture.error->message);
    shot.refused = true;
    return shot;
  }
  if (capture.too_large) return failed("The screen image is too large");
  if (capture.timed_out) return failed("KWin did not finish the screenshot");
  if (capture.read_failed) return failed("Cannot read the screen image");
  KwinScreenshot shot;
  shot.image = picture_of(capture.reply.get(), capture.bytes);
  return shot;
}

GVariant* capture_options() {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
  // The screen as the user sees it, the program's own windows included, as on X11.
  g_variant_builder_add(&options, "{sv}", "hide-caller-windows", g_variant_new_boolean(FALSE));
  return g_variant_builder_end(&options);
}

class KwinScreenCapture final : public ScreenCapture {
 public:
  explicit KwinScreenCapture(std::unique_ptr<ScreenCapture> fallback)
      : fallback_(std::move(fallback)) {}

  Result<RgbaImage> capture_first_monitor() override {
    KwinScreenshot shot = take_kwin_screenshot();
    if (!shot.refused) return std::move(*shot.image);
    return fallback_->capture_first_monitor();
  }

 private:
  std::unique_ptr<ScreenCapture> fallback_;
};

}  // namespace

KwinScreenshot take_kwin_screenshot(int wait_ms, std::size_t max_bytes) {
  return capture_through_pipe("CaptureWorkspace", g_variant_new("(@a{sv}h)", capture_options(), 0),
                              wait_ms, max_bytes);
}

bool kwin_screenshot_answers() {
  const KwinScreenshot shot = capture_through_pipe(
      "CaptureArea", g_variant_new("(iiuu@a{sv}h)", 0, 0, 1u, 1u, capture_options(), 0),
      kKwinScreenshotWaitMs, kKwinScreenshotMaxBytes);
  return !shot.refused && shot.image && shot.image->ok();
}

PermissionProbe kwin_screenshot_probe(PermissionProbe portal) {
  return {[granted = portal.granted] { return kwin_screenshot_answers() || granted(); },
          [request = portal.request]() -> Status {
            if (kwin_screenshot_answers() || !request) return ok_status();
            return request();
          }};
}

std::unique_ptr<ScreenCapture> make_kwin_screen_capture(std::unique_ptr<ScreenCapture> fallback) {
  return std::make_unique<KwinScreenCapture>(std::move(fallback));
}

}  // namespace pellwick::platform
