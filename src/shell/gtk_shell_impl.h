#pragma once
// The GTK implementation of Shell. Internal to src/shell/ (and its tests' hooks).
//
// One GtkShell per process, composed of its parts: the windows (shell_windows.h), the page
// bridge (page_bridge.h), the tray icon and its files (shell_tray.h), the asset scheme
// (asset_scheme.h) and, in test builds, the WebDriver automation (shell_automation.h). The
// shell itself runs the loop and ends it: exit requests, signals and the process exit
// (gtk_shell_exit.cpp).

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/linux/glib_handle.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"
#include "shell/page_bridge.h"
#include "shell/shell_automation.h"
#include "shell/shell_windows.h"
#include "shell/single_instance.h"
#include "shell/web_window.h"
#include "tray/gtk/shell_tray.h"
#include "tray/gtk/tray_icon.h"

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
  // Main thread, after run: runs the after_loop hook; true when the shell may be destroyed.
  bool end_core();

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

  // For tests (main thread).
  WebWindow* find_window(std::string_view label) { return windows_.find_window(label); }
  tray::gtk::TrayIcon* tray() { return tray_.icon(); }
  std::uint64_t refused_messages() const { return bridge_.refused_messages(); }
  // Takes `host` as the answer whether a tray host shows the icon; nullopt asks the tray again.
  void set_tray_host_for_testing(std::optional<bool> host) {
    windows_.set_tray_host_for_testing(host);
  }

 private:
  void on_view_close(WebWindow& window);
  void terminate();
  static gboolean on_unix_signal(gpointer self);
  void shut_down();
  // Started hidden: shows the main window after the configured wait unless a tray host took
  // the icon by then.
  void show_main_without_tray_host();
  std::int64_t tray_host_deadline_us_ = 0;  // g_get_monotonic_time() of the last look

  const config::AppConfig config_;
  const EmbeddedAssets& assets_;
  ShellHooks hooks_;

  SingleInstance instance_;
  platform::GObjectPtr<WebKitWebContext> context_;
  platform::GObjectPtr<WebKitSettings> settings_;
  platform::GObjectPtr<GdkPixbuf> window_icon_;
  tray::gtk::ShellTray tray_;
  ShellWindows windows_;
  PageBridge bridge_;
  // Set only in a test build started for WebDriver; the same member in every build, so that
  // the class is the same wherever this header is read.
  std::unique_ptr<ShellAutomation> automation_;
  std::vector<guint> signal_sources_;

  int exit_code_ = 0;
  bool running_ = false;
};

}  // namespace pellwick::shell
