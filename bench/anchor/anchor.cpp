// The anchor of the CPU and start-up figures: the least a WebKitGTK program can do that shows
// one page and updates one text on it once a second, the way the tracker's shell does it (a
// function call into the page with the text as argument).
//
//   pellwick_anchor [--idle]      (--idle: show the page, never update it)
//
// Runs until killed.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Anchor</title>
<style>body{font-family:sans-serif;display:flex;align-items:center;justify-content:center;
height:100vh;margin:0;background:#fff}#t{font-size:48px;color:#111}</style></head>
<body><div id="t">--:--:--</div>
<script>function setText(text){document.getElementById('t').textContent=text;}</script>
</body></html>)";

int g_seconds = 0;

gboolean tick(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  ++g_seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", g_seconds / 3600, g_seconds / 60 % 60,
                g_seconds % 60);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text));
  webkit_web_view_call_async_javascript_function(view, "setText(text)", -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "app://localhost/");
  gtk_widget_show_all(window);
  if (!idle) g_timeout_add_seconds(1, tick, view);
  gtk_main();
  return 0;
}
