#include "tray/gtk/tray_icon.h"

#include <libayatana-appindicator/app-indicator-enum-types.h>
#include <libayatana-appindicator/app-indicator.h>

#include <exception>

#include "common/diagnostics.h"
#include "tray/gtk/tray_label.h"

// An AppIndicator whose embedded-tray fallback is reported to its TrayIcon, so that the
// fallback icon carries the timer text as its tooltip; the library gives no other handle on it.
struct PellwickIndicator {
  AppIndicator parent;
};
struct PellwickIndicatorClass {
  AppIndicatorClass parent_class;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(PellwickIndicator, pellwick_indicator, APP_INDICATOR_TYPE)
#pragma GCC diagnostic pop

namespace {

constexpr const char* kTrayKey = "pellwick-tray";

pellwick::tray::gtk::TrayIcon* tray_of(AppIndicator* indicator) {
  return static_cast<pellwick::tray::gtk::TrayIcon*>(
      g_object_get_data(G_OBJECT(indicator), kTrayKey));
}

GtkStatusIcon* indicator_fallback(AppIndicator* indicator) {
  auto* parent = APP_INDICATOR_CLASS(pellwick_indicator_parent_class);
  if (auto* tray = tray_of(indicator)) tray->before_fallback();
  GtkStatusIcon* icon = parent->fallback ? parent->fallback(indicator) : nullptr;
  if (auto* tray = tray_of(indicator); tray && icon) tray->adopt_fallback_icon(icon);
  return icon;
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto* tray = tray_of(indicator)) tray->drop_fallback_icon(icon);
  auto* parent = APP_INDICATOR_CLASS(pellwick_indicator_parent_class);
  if (parent->unfallback) parent->unfallback(indicator, icon);
  if (auto* tray = tray_of(indicator)) tray->after_unfallback();
}

}  // namespace

static void pellwick_indicator_class_init(PellwickIndicatorClass* klass) {
  AppIndicatorClass* indicator_class = APP_INDICATOR_CLASS(klass);
  indicator_class->fallback = indicator_fallback;
  indicator_class->unfallback = indicator_unfallback;
}

static void pellwick_indicator_init(PellwickIndicator*) {}

namespace pellwick::tray::gtk {
namespace {

constexpr const char* kItemIdKey = "pellwick-item-id";
// The icon's accessible name; the time goes to the label and the hover text instead.
constexpr const char* kAccessibleName = "Pellwick";

GtkWidget* new_menu() {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  return menu;
}

void drop_menu(GtkWidget* menu) {
  if (!menu) return;
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::string& id, const TrayIconFiles& icon,
                                                   shell::TrayMenuHandler handler) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->icon_ = icon;
  tray->handler_ = std::move(handler);
  // Before the item exists, so that a host's first look at it finds the tooltip.
  tray->tooltip_ = StatusNotifierToolTip::attach();
  GEnumClass* categories =
      static_cast<GEnumClass*>(g_type_class_ref(APP_INDICATOR_TYPE_INDICATOR_CATEGORY));
  GEnumValue* category = g_enum_get_value(categories, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  tray->indicator_ = static_cast<AppIndicator*>(
      g_object_new(pellwick_indicator_get_type(), "id", id.c_str(), "category",
                   category ? category->value_nick : nullptr, "icon-theme-path",
                   icon.theme_dir.c_str(), "icon-name", icon.icon_name.c_str(), nullptr));
  g_type_class_unref(categories);
  if (!tray->indicator_) return make_error("cannot create the tray icon");
  g_object_set_data(G_OBJECT(tray->indicator_), kTrayKey, tray.get());
  g_signal_connect(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(on_connection_changed), tray.get());
  app_indicator_set_icon_full(tray->indicator_, icon.icon_name.c_str(), kAccessibleName);
  tray->menu_ = new_menu();
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_set_data(G_OBJECT(indicator_), kTrayKey, nullptr);
    forget_fallback_icon();
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  drop_menu(menu_);
}

void TrayIcon::set_menu(const std::vector<shell::TrayMenuItem>& items) {
  GtkWidget* menu = new_menu();
  for (const shell::TrayMenuItem& entry : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  drop_menu(menu_);
  menu_ = menu;
}

void TrayIcon::set_icon(const TrayIconFiles& icon) {
  icon_ = icon;
  // Nothing shows the icon (no StatusNotifier host, and the library's fallback icon is in no
  // tray, as on a desktop without either): the latest icon is applied when a host appears.
  if (!has_host()) {
    icon_pending_ = true;
    return;
  }
  apply_icon();
}

void TrayIcon::apply_icon() {
  icon_pending_ = false;
  // The folder first, so that a host that looks the new name up finds it there.
  apply_theme_dir();
  app_indicator_set_icon_full(indicator_, icon_.icon_name.c_str(), kAccessibleName);
}

// The library's embedded-tray icon looks the indicator's theme folder up in GTK's search path
// with a loop that reads past the path's end (out of bounds, a crash under AddressSanitizer)
// whenever the indicator has a theme folder. While that icon exists the indicator has none,
// and the folder goes straight into GTK's default icon theme, where that icon finds its image.
void TrayIcon::apply_theme_dir() {
  if (!in_fallback_) {
    app_indicator_set_icon_theme_path(indicator_, icon_.theme_dir.c_str());
    return;
  }
  if (app_indicator_get_icon_theme_path(indicator_) != nullptr) {
    app_indicator_set_icon_theme_path(indicator_, nullptr);
  }
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool known = false;
  for (gint i = 0; i < count && !known; ++i) known = icon_.theme_dir == paths[i];
  g_strfreev(paths);
  if (!known) gtk_icon_theme_append_search_path(theme, icon_.theme_dir.c_str());
}

void TrayIcon::before_fallback() {
  in_fallback_ = true;
  apply_theme_dir();
}

void TrayIcon::after_unfallback() {
  in_fallback_ = false;
  apply_theme_dir();
}

void TrayIcon::on_host_appeared() {
  if (!has_host()) return;
  if (icon_pending_) apply_icon();
  if (label_pending_) apply_label();
  if (tooltip_pending_) apply_tooltip();
}

void TrayIcon::set_text(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  if (tooltip_) tooltip_->set_text(text);
  apply_tooltip();
  // The label and the title go out as D-Bus signals each time they change, each second while
  // the timer runs; with nothing showing the item nobody reads them, so they wait for a host.
  if (has_host()) {
    apply_label();
  } else {
    label_pending_ = true;
  }
}

void TrayIcon::apply_label() {
  label_pending_ = false;
  app_indicator_set_label(indicator_, text_.c_str(), tray_label_guide(text_).c_str());
  app_indicator_set_title(indicator_, text_.c_str());
}

bool TrayIcon::has_host() const {
  if (connected_) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return fallback_icon_ && gtk_status_icon_is_embedded(fallback_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

std::optional<std::string> TrayIcon::fallback_tooltip() const {
  if (!fallback_icon_) return std::nullopt;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(fallback_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string text = tooltip ? tooltip : "";
  g_free(tooltip);
  return text;
}

std::optional<TrayIcon::FallbackTheme> TrayIcon::fallback_theme() const {
  if (!fallback_icon_) return std::nullopt;
  // The name the indicator shows (a newer icon may still wait for a host).
  const gchar* shown = app_indicator_get_icon(indicator_);
  return FallbackTheme{
      app_indicator_get_icon_theme_path(indicator_) != nullptr,
      shown != nullptr && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), shown) != FALSE};
}

void TrayIcon::adopt_fallback_icon(GtkStatusIcon* icon) {
  forget_fallback_icon();
  fallback_icon_ = icon;
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_fallback_embedded), this);
  apply_tooltip();
}

void TrayIcon::drop_fallback_icon(GtkStatusIcon* icon) {
  if (fallback_icon_ == icon) forget_fallback_icon();
}

void TrayIcon::forget_fallback_icon() {
  if (fallback_icon_) g_signal_handlers_disconnect_by_data(fallback_icon_, this);
  fallback_icon_ = nullptr;
}

void TrayIcon::on_fallback_embedded(GObject*, GParamSpec*, gpointer self) {
  static_cast<TrayIcon*>(self)->on_host_appeared();
}

void TrayIcon::apply_tooltip() {
  if (!fallback_icon_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // A new tooltip makes GTK look for the window under the pointer at once (a server grab and
  // several round trips to the X server, each second while the timer runs); on an icon that
  // sits in no tray nobody sees it, so the latest text waits until a tray embeds the icon.
  if (!gtk_status_icon_is_embedded(fallback_icon_)) {
    tooltip_pending_ = true;
    return;
  }
  tooltip_pending_ = false;
  gtk_status_icon_set_tooltip_text(fallback_icon_, text_.empty() ? nullptr : text_.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TrayIcon::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  tray->connected_ = connected;
  tray->on_host_appeared();
}

void TrayIcon::activate(const std::string& id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = children; it; it = it->next) {
    const char* item_id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), kItemIdKey));
    if (item_id && id == item_id) gtk_menu_item_activate(GTK_MENU_ITEM(it->data));
  }
  g_list_free(children);
}

std::vector<std::string> TrayIcon::menu_texts() const {
  std::vector<std::string> texts;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = children; it; it = it->next) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(it->data));
    texts.emplace_back(text ? text : "");
  }
  g_list_free(children);
  return texts;
}

void TrayIcon::on_item_activate(GtkMenuItem* item, gpointer self) {
  auto* tray = static_cast<TrayIcon*>(self);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  if (!id || !tray->handler_) return;
  try {
    tray->handler_(id);
  } catch (const std::exception& e) {
    diagnostics()->err(std::string("tray menu handler failed: ") + e.what());
  } catch (...) {
    diagnostics()->err("tray menu handler failed");
  }
}

}  // namespace pellwick::tray::gtk
