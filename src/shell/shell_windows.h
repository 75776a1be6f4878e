#pragma once
// The shell's windows: built from the configuration (all sharing one web process), found by
// label, shown, hidden and focused, and what a close request does. Windows live until the
// process ends: a close only hides, and a window destroyed from outside comes back from its
// configuration at the next show. Internal to src/shell/; main thread only, except has_window.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "shell/gtk_shell.h"
#include "shell/web_window.h"
#include "tray/gtk/shell_tray.h"

namespace pellwick::shell {

class ShellWindows {
 public:
  using List = std::vector<std::unique_ptr<WebWindow>>;

  // `config`, `hooks` (on_close) and `tray` (whether a tray host could show a hidden window
  // again) outlive the windows.
  ShellWindows(const config::AppConfig& config, const ShellHooks& hooks,
               const tray::gtk::ShellTray& tray)
      : config_(config), hooks_(hooks), tray_(tray) {}
  ShellWindows(const ShellWindows&) = delete;
  ShellWindows& operator=(const ShellWindows&) = delete;

  // Builds every configured window; those configured visible are shown. `view_setup` is what
  // windows built later share too; `events` go to every window. The hidden windows' pages load
  // once a shown window's page finished loading (or that window went), or at their first show,
  // whichever comes first; with no window shown at start every page loads at once.
  void create_all(const ViewSetup& view_setup, WindowEvents events);
  // Builds window `label` anew from its configuration (not shown; its page loaded now or
  // deferred); nullptr for a label that is not configured.
  WebWindow* create_window(const std::string& label, RouteLoad route_load = RouteLoad::now);
  // Loads every window's deferred route.
  void load_deferred_routes();
  // The live window `label`, or nullptr.
  WebWindow* find_window(std::string_view label);
  // Any thread: whether `label` is a window of the shell (live or to be built anew).
  bool has_window(std::string_view label);

  void show(const std::string& label);
  void hide(const std::string& label);
  void focus(const std::string& label);

  // A window's title bar close: runs the close hook, then hides the window (or minimises it)
  // unless the hook kept it.
  void on_close_request(WebWindow& window);
  // The window was destroyed from outside: the spent object goes outside GTK's destroy.
  void on_window_destroyed(WebWindow& window);
  // Window `label` goes for good: destroyed, and its label forgotten.
  void remove(const std::string& label);
  // At shut-down: every window destroyed, every label forgotten.
  void clear();

  bool empty() const { return windows_.empty(); }
  const std::unique_ptr<WebWindow>& front() const { return windows_.front(); }
  List::const_iterator begin() const { return windows_.begin(); }
  List::const_iterator end() const { return windows_.end(); }

  // Takes `host` as the answer whether a tray host shows the icon; nullopt asks the tray again.
  void set_tray_host_for_testing(std::optional<bool> host) { tray_host_for_testing_ = host; }

 private:
  // A window whose close request was granted goes out of sight: hidden, or minimised when no
  // tray host could bring it back.
  bool minimise_instead_of_hide(const WebWindow& window) const;

  const config::AppConfig& config_;
  const ShellHooks& hooks_;
  const tray::gtk::ShellTray& tray_;
  ViewSetup view_setup_;  // what windows built later share; related_view chosen per window
  WindowEvents window_events_;
  std::string closing_label_;  // the window whose close hook runs now
  std::optional<bool> tray_host_for_testing_;
  List windows_;

  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // the live windows, for any thread
};

}  // namespace pellwick::shell
