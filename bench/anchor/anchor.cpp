// The anchor of the whole-program figures: the least a WebKitGTK program of the tracker's shape
// does. Like the tracker's shell it has three windows whose views are related (one web process),
// the main one shown and two hidden ones whose pages load once the main page has loaded; an
// ephemeral web context with the bubblewrap sandbox on, the same cache model and web settings;
// its page served from memory through an "app" URI scheme with a user script and a script
// message handler on each view; and one text of the main page set once a second through a
// function call into the page with the text as argument, as the shell pushes the timer text.
//
//   pellwick_anchor [--idle]      (--idle: show the page with its text, never update it)
//
// Runs until SIGTERM or SIGINT.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Anchor</title>
<style>body{font-family:sans-serif;display:flex;align-items:center;justify-content:center;
height:100vh;margin:0;background:#fff}#t{font-size:48px;color:#111}</style></head>
<body><div id="t">00:00:00</div>
<script>function setText(text){document.getElementById('t').textContent=text;}</script>
</body></html>)";

// Stands in for the shell's bridge script: present in every view from the document's start.
constexpr char kUserScript[] = "window.__anchor__ = {ready: true};";

struct WindowShape {
  const char* title;
  int width;
  int height;
  bool shown;
};
constexpr std::array<WindowShape, 3> kWindows{{
    {"Anchor", 800, 600, true},
    {"Anchor idle", 500, 400, false},
    {"Anchor quit", 400, 300, false},
}};

struct Anchor {
  std::array<WebKitWebView*, 3> views{};
  bool hidden_loaded = false;
  int seconds = 0;
};

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* anchor = static_cast<Anchor*>(data);
  if (event != WEBKIT_LOAD_FINISHED || anchor->hidden_loaded) return;
  anchor->hidden_loaded = true;
  for (std::size_t i = 1; i < anchor->views.size(); ++i) {
    webkit_web_view_load_uri(anchor->views[i], "app://localhost/");
  }
}

gboolean tick(gpointer data) {
  auto* anchor = static_cast<Anchor*>(data);
  ++anchor->seconds;
  const int s = anchor->seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text));
  webkit_web_view_call_async_javascript_function(anchor->views[0], "setText(text)", -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
  // As the shell does: the sandboxed web processes take the power profile monitor and proxy
  // resolver that do not wait for the desktop portal (which may never answer).
  g_setenv("GIO_USE_POWER_PROFILE_MONITOR", "dbus", FALSE);
  g_setenv("GIO_USE_PROXY_RESOLVER", "dummy", FALSE);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, "app", serve_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY,
      nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  Anchor anchor;
  for (std::size_t i = 0; i < kWindows.size(); ++i) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* const allow_list[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::anchor", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "anchor");
    // One web process for all: each later view is related to the first.
    GObject* view = i == 0 ? static_cast<GObject*>(g_object_new(
                                 WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                 "user-content-manager", content, "settings", settings, nullptr))
                           : static_cast<GObject*>(g_object_new(
                                 WEBKIT_TYPE_WEB_VIEW, "related-view", anchor.views[0],
                                 "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(content);  // the view holds it
    anchor.views[i] = WEBKIT_WEB_VIEW(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindows[i].title);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindows[i].width, kWindows[i].height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    if (kWindows[i].shown) {
      g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &anchor);
      webkit_web_view_load_uri(anchor.views[i], "app://localhost/");
      gtk_widget_show(window);
    }
  }
  if (!idle) g_timeout_add_seconds(1, tick, &anchor);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  g_object_unref(settings);
  g_object_unref(context);
  return 0;
}
