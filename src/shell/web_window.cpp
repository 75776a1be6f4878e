/*
 * Builds a shell window: a content manager carrying the bridge script and message handler, a web
 * view on it, and a toplevel holding the view. GTK and WebKit signals reach static handlers that
 * get `this` as user data and forward to WindowEvents. The navigation policy keeps the view on the
 * page origin, and each committed load takes a process-wide generation number and clears the
 * per-document listener and delivery maps. alive() is tied to view_: release_view nulls it, after
 * which operations do nothing.
 */
#include "shell/web_window.h"

#include <algorithm>
#include <cctype>

#include "platform/linux/glib_handle.h"
#include "shell/window_present.h"
#include "shell/x11_toplevel.h"

namespace pellwick::shell {
namespace {

// Must match the "::pellwick" detail of the signal connected to on_script_message.
constexpr const char* kMessageChannel = "pellwick";

// Documents committed in any window of the process; see WebWindow::generation.
std::uint64_t g_last_generation = 0;

// Each byte is cast to unsigned char before tolower, which is undefined for negative values other
// than EOF.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool opens_externally(std::string_view uri) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (starts_with_nocase(uri, scheme)) return true;
  }
  return false;
}

WebWindow::WebWindow(const config::WindowConfig& config, const ViewSetup& setup,
                     WindowEvents events, RouteLoad route_load)
    : label_(config.label),
      config_(config),
      page_origin_(setup.page_origin),
      events_(std::move(events)) {
  content_ = webkit_user_content_manager_new();
  // Script URL patterns name no port; the bridge itself checks the whole origin.
  std::string allowed = page_origin_;
  const auto host_start = allowed.find("://");
  const auto port = allowed.rfind(':');
  if (host_start != std::string::npos && port > host_start + 2) allowed.erase(port);
  allowed += "/*";
  // Null-terminated, as WebKit expects; `allowed` lives until the script is created.
  const char* const allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  // The content manager keeps the script; this drops only the creator's reference.
  webkit_user_script_unref(script);
  g_signal_connect(content_, "script-message-received::pellwick", G_CALLBACK(on_script_message),
                   this);
  webkit_user_content_manager_register_script_message_handler(content_, kMessageChannel);

  if (setup.related_view) {
    // A related view takes its automation state from the view it is related to; WebKit refuses
    // the property beside related-view.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", setup.related_view,
                                         "user-content-manager", content_, "settings",
                                         setup.settings, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context,
                                         "user-content-manager", content_, "settings",
                                         setup.settings, "is-controlled-by-automation",
                                         setup.controlled_by_automation, nullptr));
  }
  // Each handler gets `this`; release_view disconnects them before the object goes away.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // An own reference keeps window_ a valid pointer after an outside destroy, so the destructor can
  // still disconnect, unregister and unref it.
  g_object_ref_sink(window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  if (setup.icon) gtk_window_set_icon(window, setup.icon);
  gtk_window_set_default_size(window, config.width, config.height);
  if (!config.resizable) {
    // A window that cannot be resized takes its content's requested size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), config.width, config.height);
    gtk_window_set_resizable(window, FALSE);
  }
  gtk_window_set_deletable(window, config.closable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  // A deferred route is loaded later by load_deferred_route or show.
  if (route_load == RouteLoad::now) {
    load_route(config.url);
  } else {
    route_deferred_ = true;
  }
  if (config.visible) show();
}

// Unregistering first keeps the X11 filter from destroying the widget again; disconnecting the
// window's handlers first keeps on_window_destroy from running for this destroy. After an outside
// destroy the view was already released, so only the references are dropped.
WebWindow::~WebWindow() {
  unregister_x11_toplevel(window_);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (alive()) {
    release_view();
    gtk_widget_destroy(window_);
  }
  g_object_unref(window_);
  g_object_unref(content_);
}

// Nulling view_ is what makes alive() false; the per-document maps go with the view.
void WebWindow::release_view() {
  g_signal_handlers_disconnect_by_data(content_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kMessageChannel);
  view_ = nullptr;
  page_listeners_.clear();
  delivered_.clear();
}

void WebWindow::load_route(std::string_view path) {
  if (!alive()) return;
  route_deferred_ = false;
  const std::string uri = page_origin_ + std::string(path);
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebWindow::load_deferred_route() {
  if (route_deferred_) load_route(config_.url);
}

void WebWindow::show() {
  if (!alive()) return;
  load_deferred_route();
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::hide() {
  if (alive()) gtk_widget_hide(window_);
}

void WebWindow::iconify() {
  if (alive()) gtk_window_iconify(GTK_WINDOW(window_));
}

// present_window is used directly here, not bring_to_front.
void WebWindow::focus() {
  if (!visible()) return;
  present_window(window_);
}

bool WebWindow::visible() const { return alive() && gtk_widget_get_visible(window_); }

bool WebWindow::shows_page() const {
  if (!alive()) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_page_uri(uri);
}

// A linear scan over the listener names; several ids may name the same event.
bool WebWindow::page_listens_to(std::string_view event) const {
  return std::any_of(page_listeners_.begin(), page_listeners_.end(),
                     [&](const auto& entry) { return entry.second == event; });
}

// Example: ("theme", "{\"dark\":true}") first gives true; the same pair again gives false; then
// "{\"dark\":false}" replaces it and gives true.
bool WebWindow::note_delivery(const std::string& event, const std::string& json) {
  auto [entry, added] = delivered_.try_emplace(event, json);
  if (added) return true;
  if (entry->second == json) return false;
  entry->second = json;
  return true;
}

bool WebWindow::is_page_uri(std::string_view uri) const {
  return uri.size() > page_origin_.size() && uri.substr(0, page_origin_.size()) == page_origin_ &&
         uri[page_origin_.size()] == '/';
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (window->events_.close_request) window->events_.close_request(*window);
  // TRUE stops GTK's default handler, which would destroy the window.
  return TRUE;  // windows live until the process ends
}

// Runs once the native window exists, which register_x11_toplevel needs for its id. Example:
// resizable false, minimizable true, closable false gives MOVE|MINIMIZE, since maximize is dropped
// again for a fixed size.
void WebWindow::on_realize(GtkWidget* widget, gpointer self) {
  const auto& config = static_cast<WebWindow*>(self)->config_;
  int functions = GDK_FUNC_MOVE | GDK_FUNC_MAXIMIZE;
  if (config.resizable) functions |= GDK_FUNC_RESIZE;
  if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (config.closable) functions |= GDK_FUNC_CLOSE;
  if (!config.resizable) functions &= ~GDK_FUNC_MAXIMIZE;
  gdk_window_set_functions(gtk_widget_get_window(widget), static_cast<GdkWMFunction>(functions));
  register_x11_toplevel(widget);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions return FALSE and keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<WebWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri ? uri : "";
  // Only same-origin navigations (or any, under the test switch) are allowed; new-window requests
  // always fall through and are refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (window->is_page_uri(target) || window->allow_any_navigation_)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links the user follows to the web, mail or telephone go to the desktop's handler.
  if (opens_externally(target) && webkit_navigation_action_is_user_gesture(action)) {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  }
  // Counts every refusal, including requests handed to the desktop's handler.
  ++window->refused_navigations_;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // Returning nullptr refuses the view WebKit asked for.
  return nullptr;  // no new windows
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) {
    if (window->events_.load_finished) window->events_.load_finished(*window);
    return;
  }
  // Example: window A commits and gets 1, window B gets 2, A's next commit gets 3; the maps are
  // emptied because the new document has registered nothing yet.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  window->generation_ = ++g_last_generation;
  window->page_listeners_.clear();
  window->delivered_.clear();
}

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (!window->events_.message) return;
  // The bridge sends JSON text; anything else reaches the shell as an empty (bad) message.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  std::string text;
  // Only string values are taken; any other value, or a failed conversion, leaves `text` empty.
  if (value && jsc_value_is_string(value)) {
    platform::GCharPtr chars(jsc_value_to_string(value));
    if (chars) text = chars.get();
  }
  window->events_.message(*window, std::move(text));
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  if (window->events_.view_close) window->events_.view_close(*window);
}

void WebWindow::on_window_destroy(GtkWidget*, gpointer self) {
  // Only a destroy from outside gets here: the destructor disconnects first. GTK destroys the
  // children right after this handler, which frees the view, so nothing may touch it later.
  auto* window = static_cast<WebWindow*>(self);
  // Done before the destroyed event, so its handler already sees alive() false.
  window->release_view();
  g_signal_handlers_disconnect_by_data(window->window_, window);
  if (window->events_.destroyed) window->events_.destroyed(*window);
}

}  // namespace pellwick::shell
