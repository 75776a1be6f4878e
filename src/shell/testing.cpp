/*
 * Test hooks that reach the GTK main thread from another thread. Each hook posts a task with
 * post_main_task and blocks on a future until the main thread fills it, looking windows up by
 * label on the running GtkShell. JavaScript evaluation is different because WebKit answers
 * asynchronously: its promise travels in a heap state to the completion callback, and only that
 * hook waits with a timeout. A GLib log writer counts warnings in an atomic that any thread can
 * read.
 */
#include "shell/testing.h"

#include <atomic>
#include <future>
#include <memory>

#include "shell/gtk_shell_impl.h"
#include "shell/main_thread.h"
#include "shell/x11_toplevel.h"

namespace pellwick::shell::testing {
namespace {

// Runs `work` on the main thread and waits for it.
template <typename T>
T on_main(std::function<T(GtkShell&)> work) {
  // The promise is held through a shared_ptr captured by the task. future.get() blocks the caller,
  // so calling this on the main thread would wait forever for a task that cannot run.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_main_task([promise, work = std::move(work)] {
    GtkShell* shell = GtkShell::instance();
    promise->set_value(work(*shell));
  });
  return future.get();
}

std::atomic<std::uint64_t> g_glib_warnings{0};

GLogWriterOutput count_and_write(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                                 gpointer) {
  // Only critical and warning levels are counted. Every message still goes to GLib's default
  // writer, so output is unchanged.
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) g_glib_warnings.fetch_add(1);
  return g_log_writer_default(level, fields, n_fields, nullptr);
}

struct EvalState {
  std::promise<Result<std::string>> promise;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership of the state released in evaluate, so the state is freed on every path out of
  // this callback.
  std::unique_ptr<EvalState> state(static_cast<EvalState*>(data));
  GError* raw_error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                          result, &raw_error);
  platform::GErrorPtr error(raw_error);
  if (!value) {
    state->promise.set_value(make_error(error ? error->message : "evaluation failed"));
    return;
  }
  platform::GObjectPtr<JSCValue> owned(value);
  // A body that returns nothing gives undefined, which becomes the JSON text null, as does a null
  // from jsc_value_to_json.
  if (jsc_value_is_undefined(value)) {
    state->promise.set_value(std::string("null"));
    return;
  }
  platform::GCharPtr json(jsc_value_to_json(value, 0));
  state->promise.set_value(std::string(json ? json.get() : "null"));
}

}  // namespace

Result<std::string> evaluate(std::string_view label, std::string_view body,
                             std::chrono::milliseconds timeout) {
  auto state = std::make_unique<EvalState>();
  auto future = state->promise.get_future();
  // Ownership passes to the main-thread task and then to on_evaluated, which deletes the state. If
  // the window is missing, the task deletes it itself.
  auto* raw = state.release();
  post_main_task([raw, label = std::string(label), body = std::string(body)] {
    WebWindow* window = GtkShell::instance()->find_window(label);
    if (!window) {
      raw->promise.set_value(make_error("no window " + label));
      delete raw;
      return;
    }
    // The length -1 marks body as NUL-terminated. The four nulls give no arguments, the default
    // world, no source URI and no cancellable. raw goes to on_evaluated as user data.
    webkit_web_view_call_async_javascript_function(window->view(), body.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_evaluated, raw);
  });
  // On timeout the error returns at once. The state stays alive for on_evaluated to free whenever
  // WebKit answers later.
  if (future.wait_for(timeout) != std::future_status::ready) {
    return make_error("evaluation timed out");
  }
  return future.get();
}

Status load_foreign_html(std::string_view label, std::string_view html, std::string_view base) {
  return on_main<Status>([label = std::string(label), html = std::string(html),
                          base = std::string(base)](GtkShell& shell) -> Status {
    WebWindow* window = shell.find_window(label);
    if (!window) return make_error("no window " + label);
    // The navigation policy is lifted first so that the foreign base origin is not refused.
    window->allow_any_navigation_for_testing();
    webkit_web_view_load_html(window->view(), html.c_str(), base.c_str());
    return ok_status();
  });
}

Status load_route(std::string_view label, std::string_view path) {
  return on_main<Status>(
      [label = std::string(label), path = std::string(path)](GtkShell& shell) -> Status {
        WebWindow* window = shell.find_window(label);
        if (!window) return make_error("no window " + label);
        window->load_route(path);
        return ok_status();
      });
}

std::string page_uri(std::string_view label) {
  return on_main<std::string>([label = std::string(label)](GtkShell& shell) -> std::string {
    WebWindow* window = shell.find_window(label);
    // A missing window and a view without a URI both give an empty string.
    const char* uri = window ? webkit_web_view_get_uri(window->view()) : nullptr;
    return uri ? std::string(uri) : std::string();
  });
}

bool is_visible(std::string_view label) {
  return on_main<bool>([label = std::string(label)](GtkShell& shell) {
    WebWindow* window = shell.find_window(label);
    return window && window->visible();
  });
}

bool is_iconified(std::string_view label) {
  return on_main<bool>([label = std::string(label)](GtkShell& shell) {
    WebWindow* window = shell.find_window(label);
    if (!window) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->window()));
    // A window that is not yet realized has no GdkWindow, and that reads as not iconified.
    return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

unsigned long x_window_id(std::string_view label) {
  return on_main<unsigned long>([label = std::string(label)](GtkShell& shell) -> unsigned long {
    WebWindow* window = shell.find_window(label);
    if (!window) return 0;
    return x11_window_id(gtk_widget_get_window(GTK_WIDGET(window->window())));
  });
}

Status request_close(std::string_view label) {
  return on_main<Status>([label = std::string(label)](GtkShell& shell) -> Status {
    WebWindow* window = shell.find_window(label);
    if (!window) return make_error("no window " + label);
    // gtk_window_close requests a close as the title bar button does, so the shell's close
    // handling runs.
    gtk_window_close(window->window());
    return ok_status();
  });
}

std::string tray_icon_path(std::uint32_t size) {
  return on_main<std::string>([size](GtkShell& shell) {
    return shell.tray() ? shell.tray()->icon_files().path(size) : std::string();
  });
}

Status activate_tray_item(std::string_view id) {
  return on_main<Status>([id = std::string(id)](GtkShell& shell) -> Status {
    if (!shell.tray()) return make_error("no tray icon");
    shell.tray()->activate(id);
    return ok_status();
  });
}

std::vector<std::string> tray_menu_texts() {
  return on_main<std::vector<std::string>>([](GtkShell& shell) {
    return shell.tray() ? shell.tray()->menu_texts() : std::vector<std::string>();
  });
}

std::vector<std::string> tray_menu_texts_here() {
  // Runs directly on the calling thread, because on_main called from the main thread would wait on
  // itself. The shell pointer is checked here.
  GtkShell* shell = GtkShell::instance();
  return shell && shell->tray() ? shell->tray()->menu_texts() : std::vector<std::string>();
}

std::optional<std::string> tray_fallback_tooltip() {
  return on_main<std::optional<std::string>>([](GtkShell& shell) -> std::optional<std::string> {
    if (!shell.tray()) return std::nullopt;
    return shell.tray()->fallback_tooltip();
  });
}

std::optional<TrayFallbackTheme> tray_fallback_theme() {
  return on_main<std::optional<TrayFallbackTheme>>(
      [](GtkShell& shell) -> std::optional<TrayFallbackTheme> {
        if (!shell.tray()) return std::nullopt;
        const auto theme = shell.tray()->fallback_theme();
        if (!theme) return std::nullopt;
        return TrayFallbackTheme{theme->indicator_has_folder, theme->image_found};
      });
}

void pretend_tray_host(std::optional<bool> host) {
  // The task returns a dummy true because on_main cannot carry void. The caller only waits for the
  // setting to take effect.
  on_main<bool>([host](GtkShell& shell) {
    shell.set_tray_host_for_testing(host);
    return true;
  });
}

std::string tray_text() {
  return on_main<std::string>(
      [](GtkShell& shell) { return shell.tray() ? shell.tray()->text() : std::string(); });
}

// Replaces the process-wide GLib log writer. GLib allows this only once, and only before anything
// logs.
void count_glib_warnings() { g_log_set_writer_func(count_and_write, nullptr, nullptr); }

std::uint64_t glib_warnings() { return g_glib_warnings.load(); }

std::uint64_t refused_messages() {
  return on_main<std::uint64_t>([](GtkShell& shell) { return shell.refused_messages(); });
}

std::uint64_t refused_navigations(std::string_view label) {
  return on_main<std::uint64_t>([label = std::string(label)](GtkShell& shell) {
    const WebWindow* window = shell.find_window(label);
    return window ? window->refused_navigations() : std::uint64_t{0};
  });
}

}  // namespace pellwick::shell::testing
