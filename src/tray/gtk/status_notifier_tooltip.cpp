/*
 * Adds a ToolTip property to the indicator library's StatusNotifierItem by filtering every message
 * on the session bus connection. An incoming Properties.Get of ToolTip is answered here and
 * dropped. A GetAll is recorded by sender and serial, so the library's outgoing reply can be
 * matched and rewritten with ToolTip added. Both kinds of call record the item's path, which
 * set_text needs in order to signal NewToolTip. The text, the path and the pending calls are
 * shared between the main thread and the GDBus worker under one mutex.
 */
#include "tray/gtk/status_notifier_tooltip.h"

#include <gio/gio.h>

#include <string_view>

namespace pellwick::tray::gtk {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The library's item objects; other objects on the connection are none of ours here.
constexpr std::string_view kItemPathPrefix = "/org/ayatana/NotificationItem/";

// (icon name, icon pixmaps, title, description)
GVariant* tooltip_value(const std::string& text) {
  // The title holds the text; the icon name, the pixmap array and the description are empty.
  return g_variant_new("(s@a(iiay)ss)", "",
                       g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), text.c_str(), "");
}

// A missing path fails the check, as does any path outside the library's item prefix.
bool is_item_properties_call(GDBusMessage* message, const char* member) {
  const char* path = g_dbus_message_get_path(message);
  return g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
         g_strcmp0(g_dbus_message_get_interface(message), kPropertiesInterface) == 0 &&
         g_strcmp0(g_dbus_message_get_member(message), member) == 0 && path &&
         std::string_view(path).substr(0, kItemPathPrefix.size()) == kItemPathPrefix;
}

}  // namespace

std::unique_ptr<StatusNotifierToolTip> StatusNotifierToolTip::attach() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  std::unique_ptr<StatusNotifierToolTip> tooltip(new StatusNotifierToolTip());
  tooltip->bus_ = bus;
  // The filter gets a raw pointer to the tooltip; the destructor removes the filter before the
  // object is freed.
  tooltip->filter_id_ = g_dbus_connection_add_filter(
      bus,
      [](GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer self) {
        return filter(connection, message, incoming, self);
      },
      tooltip.get(), nullptr);
  return tooltip;
}

StatusNotifierToolTip::~StatusNotifierToolTip() {
  // After this returns the filter runs no more (GDBus waits for a call in progress).
  g_dbus_connection_remove_filter(bus_, filter_id_);
  g_object_unref(bus_);
}

void StatusNotifierToolTip::set_text(const std::string& text) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    // An unchanged text returns early, so no signal is sent.
    if (text == text_) return;
    text_ = text;
    // The path is copied under the lock so that the signal is emitted outside it.
    path = item_path_;
  }
  if (path.empty()) return;  // no host has asked yet; it reads the text when it does
  // NewToolTip carries no arguments; a host reads the text again with Get or GetAll, and the
  // filter answers those.
  g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), kItemInterface, "NewToolTip", nullptr,
                                nullptr);
}

GDBusMessage* StatusNotifierToolTip::filter(GDBusConnection*, GDBusMessage* message, int incoming,
                                            void* self) {
  auto* tooltip = static_cast<StatusNotifierToolTip*>(self);
  return incoming ? tooltip->on_incoming(message) : tooltip->on_outgoing(message);
}

GDBusMessage* StatusNotifierToolTip::on_incoming(GDBusMessage* message) {
  GVariant* body = g_dbus_message_get_body(message);
  if (!body) return message;
  if (is_item_properties_call(message, "Get") &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const char* interface = nullptr;
    const char* property = nullptr;
    // The "&s" strings borrow from the body and are valid only while the message is alive.
    g_variant_get(body, "(&s&s)", &interface, &property);
    if (g_strcmp0(interface, kItemInterface) != 0 || g_strcmp0(property, "ToolTip") != 0) {
      return message;
    }
    std::string text;
    {
      std::lock_guard lock(mutex_);
      // The asked path is remembered so that later text changes can be signalled on it.
      item_path_ = g_dbus_message_get_path(message);
      text = text_;
    }
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(v)", tooltip_value(text)));
    g_dbus_connection_send_message(bus_, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    // A GDBus filter owns the message it is given, so dropping it by returning nullptr requires
    // this unref.
    g_object_unref(message);
    return nullptr;  // answered: the library, which has no such property, never sees it
  }
  if (is_item_properties_call(message, "GetAll") &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    const char* interface = nullptr;
    g_variant_get(body, "(&s)", &interface);
    if (g_strcmp0(interface, kItemInterface) != 0) return message;
    const char* sender = g_dbus_message_get_sender(message);
    std::lock_guard lock(mutex_);
    item_path_ = g_dbus_message_get_path(message);
    // The key is matched later against the reply's destination and reply serial; a missing sender
    // is stored as an empty string.
    pending_get_all_.emplace(sender ? sender : "", g_dbus_message_get_serial(message));
  }
  return message;
}

GDBusMessage* StatusNotifierToolTip::on_outgoing(GDBusMessage* message) {
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  // Only a method return or an error can answer a pending GetAll.
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) {
    return message;
  }
  const char* destination = g_dbus_message_get_destination(message);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    // The entry is removed whether the reply is a return or an error, so no answered call stays
    // pending.
    if (pending_get_all_.erase(
            {destination ? destination : "", g_dbus_message_get_reply_serial(message)}) == 0) {
      return message;
    }
    text = text_;
  }
  GVariant* body = g_dbus_message_get_body(message);
  // Error replies and unexpected bodies pass through unchanged once their entry is removed.
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN || !body ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})"))) {
    return message;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  GVariant* all = g_variant_get_child_value(body, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, all);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
    // Any ToolTip the library's reply already holds is dropped, so exactly one ToolTip is added
    // afterwards. Each value the iterator returns is a new reference and is released.
    if (g_strcmp0(name, "ToolTip") != 0) g_variant_builder_add(&properties, "{sv}", name, value);
    g_variant_unref(value);
  }
  g_variant_unref(all);
  g_variant_builder_add(&properties, "{sv}", "ToolTip", tooltip_value(text));
  // A message on its way out may be locked: the answer is sent as a changed copy.
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  // If no copy can be made, the library's answer goes out without ToolTip.
  if (!copy) return message;
  // g_variant_new with "&properties" ends the builder and takes its contents.
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &properties));
  // The original message is released, and the copy is sent in its place.
  g_object_unref(message);
  return copy;
}

}  // namespace pellwick::tray::gtk
