/*
 * Wraps an AppIndicator and its GTK menu. create makes the indicator, gives it an empty menu and
 * marks it active. set_menu swaps in a rebuilt menu whose items carry their ids as object data.
 * Real clicks and activate both reach the single handler through on_item_activate.
 */
#include "shell/tray_icon.h"

#include <libayatana-appindicator/app-indicator.h>

#include <exception>
#include <iostream>

namespace pellwick::shell {
namespace {

constexpr const char* kItemIdKey = "pellwick-item-id";

GtkWidget* new_menu() {
  GtkWidget* menu = gtk_menu_new();
  // Sinking the floating reference makes this object an owner of the menu, apart from the
  // indicator's own hold on it.
  g_object_ref_sink(menu);
  return menu;
}

void drop_menu(GtkWidget* menu) {
  if (!menu) return;
  // Destroying first detaches the menu from whatever holds it. The unref then drops the reference
  // taken in new_menu.
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(const std::string& id,
                                                   const std::string& image_path,
                                                   TrayMenuHandler handler) {
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->image_path_ = image_path;
  tray->handler_ = std::move(handler);
  tray->indicator_ =
      app_indicator_new(id.c_str(), image_path.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // The partly built tray is freed with a null indicator and a null menu, and the destructor skips
  // both.
  if (!tray->indicator_) return make_error("cannot create the tray icon");
  tray->menu_ = new_menu();
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    // The icon is set passive to withdraw it from hosts before the reference is dropped.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  drop_menu(menu_);
}

void TrayIcon::set_menu(const std::vector<TrayMenuItem>& items) {
  GtkWidget* menu = new_menu();
  for (const TrayMenuItem& entry : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    // The id is copied and freed together with the item, so the entry's string need not outlive
    // this call.
    g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  }
  // The new menu is handed over before the old one is dropped, so the indicator never holds a
  // destroyed menu.
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  drop_menu(menu_);
  menu_ = menu;
}

void TrayIcon::set_image(const std::string& path) {
  app_indicator_set_icon_full(indicator_, path.c_str(), "Pellwick");
  image_path_ = path;
}

void TrayIcon::activate(const std::string& id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* it = children; it; it = it->next) {
    const char* item_id =
        static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), kItemIdKey));
    // Every item whose id matches is activated, duplicates included. An unknown id does nothing.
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
  // Exceptions are stopped here so that none unwinds through GTK's signal emission.
  if (!id || !tray->handler_) return;
  try {
    tray->handler_(id);
  } catch (const std::exception& e) {
    std::cerr << std::string("tray menu handler failed: ") + e.what() + "\n";
  } catch (...) {
    std::cerr << "tray menu handler failed\n";
  }
}

}  // namespace pellwick::shell
