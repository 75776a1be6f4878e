#pragma once
// The GTK implementation of Shell. Internal to src/shell/ (and its tests' hooks).

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "shell/gobject_ptr.h"
#include "shell/gtk_shell.h"
#include "shell/single_instance.h"
#include "shell/tray_icon.h"
#include "shell/web_window.h"

namespace pellwick::shell {

class GtkShell final : public Shell {
 public:
  GtkShell(const config::AppConfig& config, const EmbeddedAssets& assets, ShellHooks hooks);
  ~GtkShell() override;

  // The running shell, or nullptr before run_gtk_shell created it.
  static GtkShell* instance();

  // Main thread, before create_windows: false when another instance runs (it was asked to
  // show its main window) and this process should end with 0.
  bool claim_instance();
  // Main thread: creates the web context and the windows. An error is fatal.
  Status create_windows();
  // Main thread: runs the setup hook and the loop; returns the exit code.
  int run();

  // Shell
  void emit(const std::string& event, boost::json::value payload) override;
  ListenerId listen(const std::string& event, EventListener listener) override;
  void unlisten(ListenerId id) override;
  bool has_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  void set_tray_menu(std::vector<TrayMenuItem> items) override;
  void set_tray_image(const RgbaImage& image) override;
  void set_tray_text(const std::string& text) override;
  Status create_tray(const RgbaImage& image, TrayMenuHandler handler) override;
  Result<std::string> app_data_dir() override;
  void post_to_main(std::function<void()> task) override;
  void request_exit(int code) override;
  [[noreturn]] void exit_process(int code) override;

  // Main thread. Delivers one answer to the page call `id` of the document `generation` in
  // window `label`; dropped when that document is gone.
  void deliver_answer(const std::string& label, std::uint64_t generation, std::int64_t id, bool ok,
                      const boost::json::value& value);

  // For tests (main thread).
  WebWindow* find_window(std::string_view label);
  TrayIcon* tray() { return tray_.get(); }
  std::uint64_t refused_messages() const { return refused_messages_.load(); }
  // Takes `host` as the answer whether a tray host shows the icon; nullopt asks the tray again.
  void set_tray_host_for_testing(std::optional<bool> host) { tray_host_for_testing_ = host; }

 private:
  void on_message(WebWindow& window, const std::string& text);
  void on_close_request(WebWindow& window);
  void on_view_close(WebWindow& window);
  void on_window_destroyed(WebWindow& window);
  // Builds window `label` anew from its configuration (page loaded, not shown); nullptr for a
  // label that is not configured.
  WebWindow* create_window(const std::string& label);
  // A window whose close request was granted goes out of sight: hidden, or minimised when no
  // tray host could bring it back.
  bool minimise_instead_of_hide(const WebWindow& window) const;
  void terminate();
  static gboolean on_unix_signal(gpointer self);
  void deliver_event(const std::string& event, const boost::json::value& payload);
  void handle_window_call(WebWindow& window, const std::string& name,
                          const boost::json::value& args, class PageResponder& responder);
  void on_main(std::function<void()> task);
  void shut_down();
  void remove_tray_files();
  std::string tray_dir() const;
  static void serve_asset_request(WebKitURISchemeRequest* request, gpointer self);
  // WebDriver automation; compiled in only in test builds (PELLWICK_AUTOMATION). Declared in
  // every build so that the class is the same wherever this header is read.
  void enable_automation();
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  bool automation_ = false;
  bool automation_view_given_ = false;

  const config::AppConfig config_;
  const EmbeddedAssets& assets_;
  ShellHooks hooks_;
  // Held by the bridge script in each view's top frame only; messages without it are dropped.
  const std::string bridge_key_;

  SingleInstance instance_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
  GObjectPtr<GdkPixbuf> window_icon_;
  ViewSetup view_setup_;  // what windows built later share; related_view chosen per window
  WindowEvents window_events_;
  std::string closing_label_;
  std::optional<bool> tray_host_for_testing_;  // the window whose close hook runs now, main thread
  std::vector<guint> signal_sources_;
  std::vector<std::unique_ptr<WebWindow>> windows_;  // main thread
  std::unique_ptr<TrayIcon> tray_;                   // main thread

  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // the live windows, for any thread

  std::mutex listeners_mutex_;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners_;
  ListenerId last_listener_ = 0;

  // Tray image files written but not yet shown, and whether the shell still takes images;
  // kept so that nothing is left behind however the process ends.
  std::mutex tray_files_mutex_;
  std::set<std::string> tray_files_;
  bool tray_closed_ = false;

  std::atomic<std::uint64_t> refused_messages_{0};
  int exit_code_ = 0;
  bool running_ = false;
};

}  // namespace pellwick::shell
