#include "shell/shell_tray.h"

#include <glib.h>
#include <glib/gstdio.h>

#include "common/diagnostics.h"
#include "shell/main_thread.h"
#include "shell/tray_png.h"

namespace pellwick::shell {

std::string ShellTray::tray_dir() const {
  return std::string(g_get_user_runtime_dir()) + "/" + config_.identity.identifier;
}

void ShellTray::set_menu(std::vector<TrayMenuItem> items) {
  // Always on a later turn of the main loop, also from the main thread: the caller may be the
  // "activate" handler of an item of the current menu, and replacing the menu destroys that
  // item while GTK and the menu's D-Bus export are still delivering its activation. Tasks run
  // in the order posted, so the latest menu wins.
  post_main_task([this, items = std::move(items)] {
    if (tray_) tray_->set_menu(items);
  });
}

void ShellTray::set_image(const RgbaImage& image) {
  std::string path;
  {
    std::lock_guard lock(tray_files_mutex_);
    if (tray_closed_) return;
    Result<std::string> written = write_tray_png(tray_dir(), image);
    if (!written) {
      diagnostics()->err("tray image not set: " + written.error());
      return;
    }
    path = *written;
    tray_files_.insert(path);
  }
  on_main([this, path] {
    std::string previous;
    {
      std::lock_guard lock(tray_files_mutex_);
      if (tray_closed_ || !tray_) {
        tray_files_.erase(path);
        g_unlink(path.c_str());
        return;
      }
      previous = tray_->image_path();
    }
    tray_->set_image(path);
    std::lock_guard lock(tray_files_mutex_);
    if (!previous.empty() && previous != path) {
      tray_files_.erase(previous);
      g_unlink(previous.c_str());
    }
  });
}

void ShellTray::set_text(const std::string& text) {
  on_main([this, text] {
    if (tray_) tray_->set_text(text);
  });
}

Status ShellTray::create(const RgbaImage& image, TrayMenuHandler handler) {
  if (tray_) return make_error("the tray icon exists already");
  std::lock_guard lock(tray_files_mutex_);
  Result<std::string> path = write_tray_png(tray_dir(), image);
  if (!path) return make_error("cannot build the tray icon: " + path.error());
  auto tray = TrayIcon::create(config_.identity.identifier, *path, std::move(handler));
  if (!tray) {
    g_unlink(path->c_str());
    return make_error(tray.error());
  }
  tray_files_.insert(*path);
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
  for (const std::string& path : tray_files_) g_unlink(path.c_str());
  tray_files_.clear();
  g_rmdir(tray_dir().c_str());  // only when empty
}

}  // namespace pellwick::shell
