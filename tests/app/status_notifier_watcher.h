#pragma once
// A stand-in StatusNotifier watcher on a private session bus of its own, for tests of the tray
// as a panel sees it: it starts a dbus-daemon, owns org.kde.StatusNotifierWatcher there, takes
// the items that register and reads their properties as a host does.

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pellwick::testing {

class StatusNotifierWatcher {
 public:
  StatusNotifierWatcher() = default;
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Starts the bus and, unless `take_name` is false, takes the watcher's name; an error text,
  // or empty on success.
  std::string start(bool take_name = true);
  // Takes the watcher's name on a bus started without it (a panel that starts late); an error
  // text, or empty on success.
  std::string take_name();
  // The address to give programs as DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

  // Whether an item registered with the watcher.
  bool has_item();
  // A string property of the registered item (the StatusNotifierItem interface), or nothing
  // without an item or when the item does not answer.
  std::optional<std::string> item_property(const std::string& name);
  // The title of the item's ToolTip as KDE Plasma reads it (all properties at once; with
  // `alone`, the one property by itself), or nothing without one.
  std::optional<std::string> item_tooltip_title(bool alone = false);

  // One item of the item's exported menu (com.canonical.dbusmenu), as a panel reads it.
  struct MenuEntry {
    int id = 0;
    std::string label;
    bool enabled = true;
  };
  // The top level of the item's menu, in order; empty without an item or menu.
  std::vector<MenuEntry> menu();
  // Sends the "clicked" event for the entry labelled `label`, as a panel does when the user
  // chooses it; an error text, or empty once the item accepted the event.
  std::string click_menu(const std::string& label);

  // Called on the watcher's thread.
  void on_register_item(const std::string& sender, const std::string& service);

 private:
  void run();
  bool item_address(std::string& name, std::string& path);
  std::string menu_path();

  std::string address_;
  bool take_name_at_start_ = true;
  pid_t daemon_pid_ = -1;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::string error_;
  std::string item_name_;
  std::string item_path_;
};

}  // namespace pellwick::testing
