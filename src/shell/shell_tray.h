#pragma once
// The shell's tray icon and the PNG files it shows. The tray takes icons as files, so each new
// image is written under $XDG_RUNTIME_DIR/<identifier>/ with a fresh name and the file it
// replaces is removed; every file still there is removed when the shell closes or the process
// ends. Internal to src/shell/.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"
#include "shell/tray_icon.h"

namespace pellwick::shell {

class ShellTray {
 public:
  // `config` outlives the tray.
  explicit ShellTray(const config::AppConfig& config) : config_(config) {}
  ShellTray(const ShellTray&) = delete;
  ShellTray& operator=(const ShellTray&) = delete;

  // Main thread, once: the icon with `image` and a menu whose clicks go to `handler`.
  Status create(const RgbaImage& image, TrayMenuHandler handler);
  // Any thread; the menu is replaced on a later turn of the main loop, never inside the
  // caller (which may be a handler of the menu being replaced). Nothing happens without an icon.
  void set_menu(std::vector<TrayMenuItem> items);
  void set_text(const std::string& text);
  // Any thread: writes the image's file on the calling thread and shows it on the main thread.
  // Once closed, no file is written.
  void set_image(const RgbaImage& image);

  // Main thread: whether a tray host shows the icon (false without an icon).
  bool has_host() const { return tray_ && tray_->has_host(); }
  // Main thread: the icon, or nullptr before create and after close.
  TrayIcon* icon() { return tray_.get(); }

  // Any thread: no image file is written from now on.
  void stop_taking_images();
  // Main thread, when the loop has ended: the icon goes and its files are removed.
  void close();
  // Any thread: removes every file written (at process exit) and takes no more images.
  void remove_files();

 private:
  std::string tray_dir() const;

  const config::AppConfig& config_;
  std::unique_ptr<TrayIcon> tray_;  // main thread

  // Tray image files written but not yet shown, and whether the shell still takes images;
  // kept so that nothing is left behind however the process ends.
  std::mutex tray_files_mutex_;
  std::set<std::string> tray_files_;
  bool tray_closed_ = false;
};

}  // namespace pellwick::shell
