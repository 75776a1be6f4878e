#pragma once
// The shell's tray icon and the files it shows. Hosts are shown the square logo tile of the tray
// picture (tray_tile.h) at the sizes panels use, written under $XDG_RUNTIME_DIR/<identifier>/
// (tray_icon_files.h); the time goes to the item's label and hover text. A picture whose tile
// is the one shown already (every picture of a run, as the tile holds no text) writes nothing;
// a new tile gets a fresh set of files and the set it replaces is removed. Every set still
// there is removed when the shell closes or the process ends. Internal to src/shell/.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"
#include "tray/gtk/tray_icon.h"
#include "tray/gtk/tray_icon_files.h"

namespace pellwick::tray::gtk {

class ShellTray {
 public:
  // `config` outlives the tray.
  explicit ShellTray(const config::AppConfig& config) : config_(config) {}
  ShellTray(const ShellTray&) = delete;
  ShellTray& operator=(const ShellTray&) = delete;

  // Main thread, once: the icon for the picture `image` and a menu whose clicks go to `handler`.
  Status create(const RgbaImage& image, shell::TrayMenuHandler handler);
  // Any thread; the menu is replaced on a later turn of the main loop, never inside the
  // caller (which may be a handler of the menu being replaced). Nothing happens without an icon.
  void set_menu(std::vector<shell::TrayMenuItem> items);
  void set_text(const std::string& text);
  // Any thread: a picture whose tile differs from the one shown has its files written on the
  // calling thread and shown on the main thread. Once closed, no file is written.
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
  // Writes the set of `image`'s tile unless that tile is shown or on its way already; nothing
  // when closed or unchanged. Takes tray_files_mutex_.
  Result<TrayIconFiles> write_files_for(const RgbaImage& image);

  const config::AppConfig& config_;
  std::unique_ptr<TrayIcon> tray_;  // main thread

  // Icon sets written and not yet removed (by theme folder), the tile of the latest one, and
  // whether the shell still takes images; kept so that nothing is left behind however the
  // process ends.
  std::mutex tray_files_mutex_;
  std::map<std::string, TrayIconFiles> tray_files_;
  RgbaImage latest_tile_;
  bool tray_closed_ = false;
};

}  // namespace pellwick::tray::gtk
