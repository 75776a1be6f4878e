#pragma once
// The tray icon: an AppIndicator showing a square icon by name from its own theme folder, with
// a menu of plain text items and the timer text as its label and hover text. Internal; main
// thread only.

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"
#include "tray/gtk/status_notifier_tooltip.h"
#include "tray/gtk/tray_icon_files.h"

typedef struct _AppIndicator AppIndicator;

namespace pellwick::tray::gtk {

class TrayIcon {
 public:
  // `icon` is what the icon shows; the caller keeps the files. Without a tray host the
  // indicator is simply not seen.
  static Result<std::unique_ptr<TrayIcon>> create(const std::string& id, const TrayIconFiles& icon,
                                                  shell::TrayMenuHandler handler);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Replaces the menu whole.
  void set_menu(const std::vector<shell::TrayMenuItem>& items);
  // Shows `icon`; the caller removes the previous files. Without a host (has_host) the icon
  // waits, and the latest one is shown once a host takes the item.
  void set_icon(const TrayIconFiles& icon);
  const TrayIconFiles& icon_files() const { return icon_; }

  // Shows `text` beside the image (the indicator's label, sized by a guide text of the same
  // width so that the panel keeps its layout while the digits change) and as the hover text:
  // the indicator's title, which hosts show where an item has no tooltip, and the tooltip of
  // the embedded-tray icon the library falls back to without a StatusNotifier watcher, and the
  // StatusNotifier item's ToolTip, which KDE Plasma shows on hover. The icon and its accessible
  // name stay as they are. Unchanged text costs nothing; while no host shows the icon (has_host),
  // the label and title wait, and the latest text goes to them once a host takes the item; the
  // fallback icon's tooltip likewise waits until a tray embeds that icon.
  void set_text(const std::string& text);
  const std::string& text() const { return text_; }
  // The tooltip of the embedded-tray fallback icon; nothing while the library has none (tests).
  std::optional<std::string> fallback_tooltip() const;

  // While the library keeps its embedded-tray icon (tests): whether the indicator still names
  // a theme folder, and whether GTK's default icon theme finds the image it shows.
  struct FallbackTheme {
    bool indicator_has_folder = false;
    bool image_found = false;
  };
  std::optional<FallbackTheme> fallback_theme() const;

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
  // Called by the indicator just before the library builds its fallback icon, and just after
  // it has dropped it: the icon's theme folder moves between the indicator and GTK's default
  // icon theme (see apply_theme_dir).
  void before_fallback();
  void after_unfallback();

 private:
  TrayIcon() = default;
  static void on_item_activate(GtkMenuItem* item, gpointer self);
  static void on_connection_changed(AppIndicator*, gboolean connected, gpointer self);
  static void on_fallback_embedded(GObject*, GParamSpec*, gpointer self);
  void on_host_appeared();
  void apply_icon();
  void apply_theme_dir();
  void apply_label();
  void apply_tooltip();
  void forget_fallback_icon();

  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;               // owned (ref-sunk)
  GtkStatusIcon* fallback_icon_ = nullptr;  // the library's; valid while it keeps the fallback
  bool connected_ = false;
  bool in_fallback_ = false;      // the library keeps its embedded-tray icon
  bool icon_pending_ = false;     // icon_ is not yet the indicator's icon
  bool label_pending_ = false;    // text_ is not yet the indicator's label and title
  bool tooltip_pending_ = false;  // text_ is not yet the fallback icon's tooltip
  TrayIconFiles icon_;
  std::string text_;
  std::unique_ptr<StatusNotifierToolTip> tooltip_;  // nothing without a session bus
  shell::TrayMenuHandler handler_;
};

}  // namespace pellwick::tray::gtk
