#include "platform/linux/portal_screenshot.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "platform/linux/glib_handle.h"
#include "platform/linux/png_file.h"

namespace pellwick::platform {
namespace {

using VariantPtr = GlibHandle<GVariant, g_variant_unref>;
using ContextPtr = GlibHandle<GMainContext, g_main_context_unref>;
using SourcePtr = GlibHandle<GSource, g_source_unref>;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kStoreName = "org.freedesktop.impl.portal.PermissionStore";
constexpr const char* kStorePath = "/org/freedesktop/impl/portal/PermissionStore";
constexpr const char* kTable = "screenshot";
constexpr int kBusCallMs = 5000;
// The portal's first call starts it and its desktop's backends on the session bus.
constexpr int kPortalStartMs = 25'000;

Result<GObjectPtr<GDBusConnection>> session_bus() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    GErrorPtr owned(error);
    return make_error(std::string("No session bus: ") + (error ? error->message : "unknown"));
  }
  return bus;
}

// The object path the portal gives the request with `token` (its documented form), so that the
// answer is listened for before the call that may send it.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string next_token() {
  static std::atomic<unsigned> counter{0};
  return "pellwick_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

struct Answer {
  bool done = false;
  bool timed_out = false;
  guint32 response = 2;
  VariantPtr results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->done || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &answer->response, &results);
  answer->results.reset(results);
  answer->done = true;
}

gboolean on_timeout(gpointer data) {
  static_cast<Answer*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

// Listens for one request's Response on a context of the calling thread's own.
class ResponseWait {
 public:
  ResponseWait(GDBusConnection* bus, int wait_ms) : bus_(bus), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_.get());
    timeout_.reset(g_timeout_source_new(static_cast<guint>(wait_ms)));
    g_source_set_callback(timeout_.get(), on_timeout, &answer_, nullptr);
    g_source_attach(timeout_.get(), context_.get());
  }
  ResponseWait(const ResponseWait&) = delete;
  ResponseWait& operator=(const ResponseWait&) = delete;
  ~ResponseWait() {
    listen_to({});
    g_source_destroy(timeout_.get());
    g_main_context_pop_thread_default(context_.get());
  }

  // Listens at `path` (and no longer at the one before). Signals are delivered through the
  // context that is the thread's default when subscribing: ours.
  void listen_to(const std::string& path) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
    path_ = path;
    if (path.empty()) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer_, nullptr);
  }

  const std::string& path() const { return path_; }

  // Runs the context until the answer or the time-out.
  Answer& wait() {
    while (!answer_.done && !answer_.timed_out) g_main_context_iteration(context_.get(), TRUE);
    return answer_;
  }

 private:
  GDBusConnection* bus_;
  ContextPtr context_;
  SourcePtr timeout_;
  Answer answer_;
  guint subscription_ = 0;
  std::string path_;
};

Result<std::vector<std::uint8_t>> read_and_remove(const std::string& uri) {
  GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  if (!path) return make_error("The desktop gave no picture file");
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream file(path.get(), std::ios::binary);
    if (file) bytes.assign(std::istreambuf_iterator<char>(file), {});
  }
  // The picture must not stay on disk, read or not.
  const bool removed = ::unlink(path.get()) == 0;
  if (bytes.empty()) return make_error("Cannot read the screen image");
  if (!removed) return make_error("Cannot remove the portal's picture file");
  return bytes;
}

Result<VariantPtr> call_store(GDBusConnection* bus, const char* method, GVariant* args,
                              const GVariantType* reply) {
  GError* error = nullptr;
  VariantPtr result(g_dbus_connection_call_sync(bus, kStoreName, kStorePath, kStoreName, method,
                                                args, reply, G_DBUS_CALL_FLAGS_NONE, kBusCallMs,
                                                nullptr, &error));
  if (!result) {
    GErrorPtr owned(error);
    return make_error(error ? error->message : "The permission store did not answer");
  }
  return result;
}

class PortalScreenCapture final : public ScreenCapture {
 public:
  explicit PortalScreenCapture(std::function<bool()> granted) : granted_(std::move(granted)) {}

  Result<RgbaImage> capture_first_monitor() override {
    if (!granted_()) return make_error("Screen recording is not granted");
    Result<std::vector<std::uint8_t>> bytes =
        take_portal_screenshot(false, kPortalScreenshotWaitMs);
    if (!bytes) return make_error(bytes.error());
    return decode_png_opaque(*bytes);
  }

 private:
  std::function<bool()> granted_;
};

}  // namespace

Result<std::vector<std::uint8_t>> take_portal_screenshot(bool interactive, int wait_ms) {
  Result<GObjectPtr<GDBusConnection>> bus = session_bus();
  if (!bus) return make_error(bus.error());
  const std::string token = next_token();
  ResponseWait wait(bus->get(), wait_ms);
  wait.listen_to(request_path(bus->get(), token));

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(interactive));
  g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(interactive));
  GError* error = nullptr;
  VariantPtr handle(g_dbus_connection_call_sync(
      bus->get(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      kPortalStartMs, nullptr, &error));
  if (!handle) {
    GErrorPtr owned(error);
    return make_error(std::string("The desktop portal refused the screenshot: ") +
                      (error ? error->message : "unknown"));
  }
  const gchar* path = nullptr;
  g_variant_get(handle.get(), "(&o)", &path);
  // A portal older than handle_token answers at a path of its choosing.
  if (wait.path() != path) wait.listen_to(path);

  Answer& answer = wait.wait();
  if (!answer.done) {
    g_dbus_connection_call(bus->get(), kPortalName, wait.path().c_str(),
                           "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kBusCallMs, nullptr, nullptr, nullptr);
    return make_error("The desktop did not answer the screenshot");
  }
  const gchar* uri = nullptr;
  const bool has_uri = answer.results && g_variant_lookup(answer.results.get(), "uri", "&s", &uri);
  if (answer.response == 0 && has_uri) return read_and_remove(uri);
  if (has_uri) (void)read_and_remove(uri);
  if (answer.response == 1) return make_error("The screenshot was cancelled");
  return make_error("The desktop refused the screenshot");
}

bool portal_screenshot_granted(const std::string& app_id) {
  Result<GObjectPtr<GDBusConnection>> bus = session_bus();
  if (!bus) return false;
  Result<VariantPtr> found = call_store(bus->get(), "Lookup", g_variant_new("(ss)", kTable, kTable),
                                        G_VARIANT_TYPE("(a{sas}v)"));
  if (!found) return false;
  VariantPtr permissions(g_variant_get_child_value(found->get(), 0));
  for (const std::string& id : {app_id, std::string()}) {
    GVariantIter* values = nullptr;
    if (!g_variant_lookup(permissions.get(), id.c_str(), "as", &values)) continue;
    bool yes = false;
    const gchar* value = nullptr;
    while (g_variant_iter_loop(values, "&s", &value)) yes = yes || std::string(value) == "yes";
    g_variant_iter_free(values);
    if (yes) return true;
  }
  return false;
}

PermissionProbe portal_screenshot_probe(std::string app_id) {
  return {[app_id] { return portal_screenshot_granted(app_id); },
          []() -> Status {
            // Without a grant, the portal answers a screenshot without its picker by asking the
            // user whether the program may take screenshots, and records the answer itself.
            Result<std::vector<std::uint8_t>> shot =
                take_portal_screenshot(false, kPortalDialogWaitMs);
            if (!shot) return make_error(shot.error());
            return ok_status();
          }};
}

std::unique_ptr<ScreenCapture> make_portal_screen_capture(std::function<bool()> granted) {
  return std::make_unique<PortalScreenCapture>(std::move(granted));
}

}  // namespace pellwick::platform
