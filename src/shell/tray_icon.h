#pragma once
// The tray icon: an AppIndicator with a menu of plain text items, the timer text as its label
// and hover text. Internal; main thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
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
  // Shows the PNG at `path`; the caller removes the previous file. Without a host (has_host)
  // the picture waits, and the latest one is shown once a host takes the icon.
  void set_image(const std::string& path);
  const std::string& image_path() const { return image_path_; }

  // Shows `text` beside the image (the indicator's label, sized by a guide text of the same
  // width so that the panel keeps its layout while the digits change) and as the hover text:
  // the indicator's title, which hosts show where an item has no tooltip, and the tooltip of
  // the embedded-tray icon the library falls back to without a StatusNotifier watcher. The
  // image and its accessible name stay as they are. Unchanged text costs nothing.
  void set_text(const std::string& text);
  const std::string& text() const { return text_; }
  // The tooltip of the embedded-tray fallback icon; nothing while the library has none (tests).
  std::optional<std::string> fallback_tooltip() const;

  // Whether something shows the icon: a StatusNotifier watcher took the item, or the fallback
  // icon sits in an embedded tray.
  bool has_host() const;

  // Runs the handler for the item with `id` as a click on it would (tests).
  void activate(const std::string& id);
  // The texts of the menu's items, in order (tests).
  std::vector<std::string> menu_texts() const;

  // Called by the indicator when the library builds / drops its embedded-tray fallback icon.
  void adopt_fallback_icon(GtkStatusIcon* icon);
  void drop_fallback_icon(GtkStatusIcon* icon);

 private:
  TrayIcon() = default;
  static void on_item_activate(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);
  static void on_fallback_embedded(GObject*, GParamSpec*, gpointer self);
  void on_host_appeared();
  void apply_image();
  void apply_tooltip();
  void forget_fallback_icon();

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;               // owned (ref-sunk)
  GtkStatusIcon* fallback_icon_ = nullptr;  // the library's; valid while it keeps the fallback
  bool connected_ = false;
  bool image_pending_ = false;  // image_path_ is not yet the indicator's picture
  std::string image_path_;
  std::string text_;
  TrayMenuHandler handler_;
};

}  // namespace pellwick::shell
