#pragma once
// The tray icon: an AppIndicator with a menu of plain text items. Internal; main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

typedef struct _AppIndicator AppIndicator;

namespace pellwick::shell {

class TrayIcon {
 public:
  // `image_path` is the PNG the icon shows; the caller keeps the files. Without a tray host
  // the indicator is simply not seen.
  static Result<std::unique_ptr<TrayIcon>> create(const std::string& id,
                                                  const std::string& image_path,
                                                  TrayMenuHandler handler);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Replaces the menu whole.
  void set_menu(const std::vector<TrayMenuItem>& items);
  // Shows the PNG at `path`; the caller removes the previous file.
  void set_image(const std::string& path);
  const std::string& image_path() const { return image_path_; }

  // Runs the handler for the item with `id` as a click on it would (tests).
  void activate(const std::string& id);
  // The texts of the menu's items, in order (tests).
  std::vector<std::string> menu_texts() const;

 private:
  TrayIcon() = default;
  static void on_item_activate(GtkMenuItem* item, gpointer self);

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;  // owned (ref-sunk)
  std::string image_path_;
  TrayMenuHandler handler_;
};

}  // namespace pellwick::shell
