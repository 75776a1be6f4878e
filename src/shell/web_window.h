#pragma once
// One window of the shell: a GtkWindow holding a WebKitWebView that shows the page at the
// window's route. Internal; main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace pellwick::shell {

// What a window reports to the shell; called on the main thread.
struct WindowEvents {
  std::function<void(class WebWindow&, std::string message)> message;  // from the page bridge
  std::function<void(class WebWindow&)> close_request;  // title bar close; window kept
  std::function<void(class WebWindow&)> view_close;     // the page or automation closed it
  // The window manager or another client destroyed the window. The object is spent: it has
  // dropped its web view and its handlers, and the shell discards it outside this call.
  std::function<void(class WebWindow&)> destroyed;
  // The view finished loading a document, or gave up on it.
  std::function<void(class WebWindow&)> load_finished;
};

// What every window's web view shares.
struct ViewSetup {
  WebKitWebContext* context = nullptr;
  WebKitSettings* settings = nullptr;
  WebKitWebView* related_view = nullptr;  // first window's view; nullptr for the first window
  std::string bridge_script;
  std::string page_origin;  // e.g. "app://localhost"
  GdkPixbuf* icon = nullptr;
  bool controlled_by_automation = false;
};

// Whether a new window loads its route at once or only when asked (load_deferred_route, or a
// show, which loads it first).
enum class RouteLoad { now, deferred };

class WebWindow {
 public:
  WebWindow(const config::WindowConfig& config, const ViewSetup& setup, WindowEvents events,
            RouteLoad route_load = RouteLoad::now);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  // The view, or nullptr once the window was destroyed from outside.
  WebKitWebView* view() const { return view_; }
  // False once the window was destroyed from outside; every operation then does nothing.
  bool alive() const { return view_ != nullptr; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  // Loads the window's route (or another path of the page's origin).
  void load_route(std::string_view path);
  // Loads the window's own route if the window was built with RouteLoad::deferred and nothing
  // was loaded since; otherwise does nothing.
  void load_deferred_route();
  void show();  // loads a deferred route first
  void hide();
  void iconify();  // minimises the window; it stays mapped for the window manager
  void focus();    // brings a shown window to the front; a hidden one stays hidden
  bool visible() const;

  // True while the view shows a document of the page's origin: only such documents may use
  // the bridge.
  bool shows_page() const;
  // Identifies the document the view committed last, unique across all windows of the process
  // (a window built anew does not reuse the numbers); answers meant for another document are
  // dropped.
  std::uint64_t generation() const { return generation_; }

  // Event listeners that the current document registered: listener id -> event name.
  std::map<std::int64_t, std::string>& page_listeners() { return page_listeners_; }
  bool page_listens_to(std::string_view event) const;
  std::int64_t next_listener_id() { return ++last_listener_id_; }
  // For events that carry a state: false when `json` is the payload that the current
  // document's listeners of `event` were given last, else true, and `json` is remembered as
  // given. forget_delivery makes the next payload of `event` news again (a new listener).
  bool note_delivery(const std::string& event, const std::string& json);
  void forget_delivery(const std::string& event) { delivered_.erase(event); }

  // Lets the next loads go anywhere (tests that play a foreign page).
  void allow_any_navigation_for_testing() { allow_any_navigation_ = true; }
  // Navigations and new windows refused so far; tests wait for a refusal before they check
  // that the page stayed.
  std::uint64_t refused_navigations() const { return refused_navigations_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  // Disconnects every handler of this object from the view and the content manager.
  void release_view();
  bool is_page_uri(std::string_view uri) const;

  std::string label_;
  config::WindowConfig config_;
  std::string page_origin_;
  WindowEvents events_;
  GtkWidget* window_ = nullptr;  // owned; destroyed with the object
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned reference
  std::uint64_t generation_ = 0;
  std::map<std::int64_t, std::string> page_listeners_;
  std::map<std::string, std::string, std::less<>> delivered_;  // event -> payload last given
  std::int64_t last_listener_id_ = 0;
  bool allow_any_navigation_ = false;
  bool route_deferred_ = false;  // built with RouteLoad::deferred and nothing loaded yet
  std::uint64_t refused_navigations_ = 0;
};

// True for addresses that the desktop's default handler opens: mailto:, tel:, http:, https:.
bool opens_externally(std::string_view uri);

}  // namespace pellwick::shell
