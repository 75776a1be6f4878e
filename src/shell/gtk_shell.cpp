#include "shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <exception>
#include <memory>

#include "common/diagnostics.h"
#include "shell/asset_scheme.h"
#include "shell/bridge_script.h"
#include "shell/gtk_shell_impl.h"
#include "shell/main_thread.h"
#include "shell/web_proxy_settings.h"
#include "shell/x11_toplevel.h"

namespace pellwick::shell {
namespace {

GtkShell* g_instance = nullptr;

platform::GObjectPtr<GdkPixbuf> pixbuf_of(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  platform::GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return platform::GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

}  // namespace

GtkShell::GtkShell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks)
    : config_(config),
      assets_(assets),
      hooks_(std::move(hooks)),
      tray_(config_),
      windows_(config_, hooks_, tray_),
      bridge_(config_, hooks_, windows_) {
  g_instance = this;
}

GtkShell::~GtkShell() {
  if (g_instance == this) g_instance = nullptr;
}

GtkShell* GtkShell::instance() { return g_instance; }

bool GtkShell::claim_instance() {
  if (!hooks_.single_instance) return true;
  Result<std::string> dir = app_data_dir();
  if (!dir) return true;  // start-up reports it
  return instance_.claim(config_.identity.identifier, *dir, [this] {
    show_window("main");
    focus_window("main");
  });
}

Status GtkShell::create_windows() {
  // WebKit's sandboxed processes take GLib's portal implementations, which wait for the desktop
  // portal's answer when they start (25 s where it is silent). The power profile monitor's
  // system-bus implementation starts without waiting; a choice made by the user stays.
  set_for_web_processes("GIO_USE_POWER_PROFILE_MONITOR", "dbus");
  // The page keeps nothing across runs, so its web data stays in memory.
  context_.reset(webkit_web_context_new_ephemeral());
  // Web content runs in the bubblewrap sandbox, as the system web view does elsewhere.
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(context_.get(), assets_);
  // The page's requests take the proxy decided here: left to itself, WebKit's sandboxed network
  // process asks the desktop portal before each connection and waits as long as it is silent.
  apply_web_proxy(context_.get(), choose_web_proxy(
                                      [](const char* name) -> std::optional<std::string> {
                                        const char* value = g_getenv(name);
                                        if (!value) return std::nullopt;
                                        return std::string(value);
                                      },
                                      read_desktop_proxy()));

  settings_.reset(webkit_settings_new());
  g_object_ref_sink(settings_.get());
  webkit_settings_set_hardware_acceleration_policy(settings_.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
#ifdef PELLWICK_DEV_SERVER
  webkit_settings_set_enable_developer_extras(settings_.get(), TRUE);
#endif

  ViewSetup view_setup;  // what windows built later share; related_view chosen per window
  view_setup.context = context_.get();
  view_setup.settings = settings_.get();
  view_setup.bridge_script = bridge_script(config_.server_root, bridge_.key());
  view_setup.page_origin = config_.page_origin;
  window_icon_ = pixbuf_of(config_.window_icon);
  view_setup.icon = window_icon_.get();
#ifdef PELLWICK_AUTOMATION
  automation_ = ShellAutomation::enable(context_.get(), windows_);
  view_setup.controlled_by_automation = automation_ != nullptr;
#endif

  WindowEvents window_events;
  window_events.message = [this](WebWindow& window, std::string text) {
    bridge_.on_message(window, text);
  };
  window_events.close_request = [this](WebWindow& window) { windows_.on_close_request(window); };
  window_events.view_close = [this](WebWindow& window) { on_view_close(window); };
  window_events.destroyed = [this](WebWindow& window) { windows_.on_window_destroyed(window); };
  windows_.create_all(view_setup, std::move(window_events));
  return ok_status();
}

int GtkShell::run() {
  running_ = true;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources_.push_back(g_unix_signal_add(signal_number, on_unix_signal, this));
  }
  if (hooks_.setup) {
    Status status = ok_status();
    try {
      status = hooks_.setup(*this);
    } catch (const std::exception& e) {
      status = make_error(e.what());
    } catch (...) {
      status = make_error("unknown error");
    }
    if (!status) {
      diagnostics()->err("error while running the application: setup failed: " + status.error());
      shut_down();
      return 1;
    }
  }
  if (config_.start_in_tray) show_main_without_tray_host();
  gtk_main();
  shut_down();
  return exit_code_;
}

void GtkShell::show_main_without_tray_host() {
  // Started hidden: only a tray host could bring the main window up, so without one it shows.
  // A host is looked for a few times a second, during the start only.
  constexpr guint kLookEveryMs = 250;
  tray_host_deadline_us_ = g_get_monotonic_time() + std::int64_t{config_.tray_host_wait_ms} * 1000;
  g_timeout_add(
      kLookEveryMs,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->tray_.has_host()) {
          diagnostics()->out("Shell: started in the tray");
          return G_SOURCE_REMOVE;
        }
        if (g_get_monotonic_time() < shell->tray_host_deadline_us_) return G_SOURCE_CONTINUE;
        diagnostics()->out("Shell: no tray host; showing the main window");
        shell->windows_.show("main");
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShell::on_view_close(WebWindow& window) {
#ifdef PELLWICK_AUTOMATION
  if (!automation_) return;
  // The automation session closed this browsing context: the window goes for good. It is
  // destroyed outside the view's own signal.
  post_main_task([this, label = window.label()] {
    windows_.remove(label);
    if (windows_.empty() && running_) gtk_main_quit();
  });
#else
  (void)window;  // a page cannot close its window
#endif
}

// ---- Shell ----

void GtkShell::emit(const std::string& event, boost::json::value payload) {
  if (!bridge_.worth_delivering(event, payload)) return;
  post_main_task([this, event, payload = std::move(payload)] {
    if (running_) bridge_.deliver_event(event, payload);
  });
}

ListenerId GtkShell::listen(const std::string& event, EventListener listener) {
  return bridge_.listen(event, std::move(listener));
}

void GtkShell::unlisten(ListenerId id) { bridge_.unlisten(id); }

bool GtkShell::has_window(std::string_view label) { return windows_.has_window(label); }

void GtkShell::show_window(std::string_view label) {
  on_main([this, label = std::string(label)] { windows_.show(label); });
}

void GtkShell::hide_window(std::string_view label) {
  on_main([this, label = std::string(label)] {
    bridge_.drop_held_events(label);
    windows_.hide(label);
  });
}

void GtkShell::focus_window(std::string_view label) {
  on_main([this, label = std::string(label)] { windows_.focus(label); });
}

void GtkShell::set_tray_menu(std::vector<TrayMenuItem> items) { tray_.set_menu(std::move(items)); }

void GtkShell::set_tray_image(const RgbaImage& image) { tray_.set_image(image); }

void GtkShell::set_tray_text(const std::string& text) { tray_.set_text(text); }

Status GtkShell::create_tray(const RgbaImage& image, TrayMenuHandler handler) {
  return tray_.create(image, std::move(handler));
}

Result<std::string> GtkShell::app_data_dir() {
  const char* data = g_get_user_data_dir();
  if (!data || !*data) return make_error("no user data directory");
  return std::string(data) + "/" + config_.identity.identifier;
}

void GtkShell::post_to_main(std::function<void()> task) { post_main_task(std::move(task)); }

// ---- entry ----

int run_gtk_shell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    diagnostics()->err("error while running the application: cannot open the display");
    return 1;
  }
  handle_outside_destroy_of_toplevels();
  auto shell = std::make_unique<GtkShell>(config, assets, std::move(hooks));
  if (!shell->claim_instance()) return 0;
  if (Status created = shell->create_windows(); !created) {
    diagnostics()->err("error while running the application: " + created.error());
    return 1;
  }
  const int code = shell->run();
  // Background threads may still hold the shell and call it: it goes only once the core says
  // none does.
  if (!shell->end_core()) (void)shell.release();
  return code;
}

}  // namespace pellwick::shell
