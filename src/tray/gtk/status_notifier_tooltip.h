#pragma once
// The StatusNotifier item's ToolTip, which KDE Plasma shows on hover (it shows neither the
// label nor the title). The indicator library exports no ToolTip, so this adds the property to
// its item on the session bus connection the library uses: a Get of ToolTip is answered here,
// the library's answers to GetAll get the property added, and NewToolTip is signalled when the
// text changes. Internal to src/shell/.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;

namespace pellwick::tray::gtk {

class StatusNotifierToolTip {
 public:
  // Main thread. Nothing without a session bus (no host could ask either).
  static std::unique_ptr<StatusNotifierToolTip> attach();
  ~StatusNotifierToolTip();
  StatusNotifierToolTip(const StatusNotifierToolTip&) = delete;
  StatusNotifierToolTip& operator=(const StatusNotifierToolTip&) = delete;

  // Main thread. The tooltip's title becomes `text`; hosts that asked are told.
  void set_text(const std::string& text);

 private:
  StatusNotifierToolTip() = default;
  // GDBus's worker thread, for every message in and out of the connection.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, int incoming, void* self);
  GDBusMessage* on_incoming(GDBusMessage* message);
  GDBusMessage* on_outgoing(GDBusMessage* message);

  GDBusConnection* bus_ = nullptr;  // owned reference
  unsigned filter_id_ = 0;

  std::mutex mutex_;  // leaf; guards what follows (main thread and the worker)
  std::string text_;
  std::string item_path_;  // the library's item, once a host asked it for its properties
  // Properties.GetAll calls to the item (sender, serial) whose answers are still to come.
  std::set<std::pair<std::string, std::uint32_t>> pending_get_all_;
};

}  // namespace pellwick::tray::gtk
