#include "tray/gtk/shell_tray.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "common/diagnostics.h"
#include "shell/main_thread.h"
#include "tray/gtk/tray_tile.h"

namespace pellwick::tray::gtk {

std::string ShellTray::tray_dir() const {
  return std::string(g_get_user_runtime_dir()) + "/" + config_.identity.identifier;
}

void ShellTray::set_menu(std::vector<shell::TrayMenuItem> items) {
  // Always on a later turn of the main loop, also from the main thread: the caller may be the
  // "activate" handler of an item of the current menu, and replacing the menu destroys that
  // item while GTK and the menu's D-Bus export are still delivering its activation. Tasks run
  // in the order posted, so the latest menu wins.
  shell::post_main_task([this, items = std::move(items)] {
    if (tray_) tray_->set_menu(items);
  });
}

Result<TrayIconFiles> ShellTray::write_files_for(const RgbaImage& image) {
  RgbaImage tile = tray_tile(image);
  if (tile.width == 0) return make_error("the tray picture has no pixels");
  if (tile.width == latest_tile_.width && tile.pixels == latest_tile_.pixels) {
    return TrayIconFiles{};
  }
  Result<TrayIconFiles> files = write_tray_icon_files(tray_dir(), tray_icon_sizes(tile));
  if (!files) return files;
  tray_files_.emplace(files->theme_dir, *files);
  latest_tile_ = std::move(tile);
  return files;
}

void ShellTray::set_image(const RgbaImage& image) {
  TrayIconFiles files;
  {
    std::lock_guard lock(tray_files_mutex_);
    if (tray_closed_) return;
    Result<TrayIconFiles> written = write_files_for(image);
    if (!written) {
      diagnostics()->err("tray image not set: " + written.error());
      return;
    }
    files = *written;
  }
  if (files.empty()) return;  // the hosts show this tile already
  shell::on_main([this, files] {
    TrayIconFiles previous;
    {
      std::lock_guard lock(tray_files_mutex_);
      if (tray_closed_ || !tray_) {
        tray_files_.erase(files.theme_dir);
        remove_tray_icon_files(files);
        return;
      }
      previous = tray_->icon_files();
    }
    tray_->set_icon(files);
    std::lock_guard lock(tray_files_mutex_);
    if (!previous.empty() && previous.theme_dir != files.theme_dir) {
      tray_files_.erase(previous.theme_dir);
      remove_tray_icon_files(previous);
    }
  });
}

void ShellTray::set_text(const std::string& text) {
  shell::on_main([this, text] {
    if (tray_) tray_->set_text(text);
  });
}

Status ShellTray::create(const RgbaImage& image, shell::TrayMenuHandler handler) {
  if (tray_) return make_error("the tray icon exists already");
  std::lock_guard lock(tray_files_mutex_);
  Result<TrayIconFiles> files = write_files_for(image);
  if (!files) return make_error("cannot build the tray icon: " + files.error());
  auto tray = TrayIcon::create(config_.identity.identifier, *files, std::move(handler));
  if (!tray) {
    tray_files_.erase(files->theme_dir);
    remove_tray_icon_files(*files);
    latest_tile_ = {};
    return make_error(tray.error());
  }
  tray_ = std::move(tray).value();
  return ok_status();
}

void ShellTray::stop_taking_images() {
  std::lock_guard lock(tray_files_mutex_);
  tray_closed_ = true;
}

void ShellTray::close() {
  tray_.reset();
  remove_files();
}

void ShellTray::remove_files() {
  std::lock_guard lock(tray_files_mutex_);
  tray_closed_ = true;
  for (const auto& [dir, files] : tray_files_) remove_tray_icon_files(files);
  tray_files_.clear();
  g_rmdir(tray_dir().c_str());  // only when empty
}

}  // namespace pellwick::tray::gtk
