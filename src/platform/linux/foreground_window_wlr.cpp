#include "platform/linux/foreground_window_wlr.h"

#include <wayland/wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <utility>

#include "common/utf8.h"
#include "platform/linux/foreground_window_x11.h"
#include "platform/linux/wayland_connection.h"

namespace pellwick::platform {

std::optional<std::string> app_name_for_id(DesktopEntryIndex& entries, const std::string& app_id) {
  if (app_id.empty()) return std::nullopt;
  if (auto name = entries.name_for_id(app_id)) return name;
  return app_id;
}

namespace {

using wayland::ProxyPtr;

void destroy_registry(wl_registry* p) { wl_registry_destroy(p); }
void destroy_manager(zwlr_foreign_toplevel_manager_v1* p) {
  zwlr_foreign_toplevel_manager_v1_destroy(p);
}
void destroy_handle(zwlr_foreign_toplevel_handle_v1* p) {
  zwlr_foreign_toplevel_handle_v1_destroy(p);
}

// One toplevel as the compositor describes it: events change the pending copy, "done" makes it
// the current one.
struct Toplevel {
  struct State {
    std::string app_id;
    std::string title;
    bool activated = false;
  };
  ProxyPtr<zwlr_foreign_toplevel_handle_v1, destroy_handle> handle;
  State pending;
  State current;
  bool closed = false;
};

class WlrForegroundWindow final : public ForegroundWindow {
 public:
  WlrForegroundWindow()
      : display_(wayland::connect()),
        desktop_entries_(xdg_application_dirs(), executable_search_path()) {
    if (!display_) return;
    registry_.reset(wl_display_get_registry(display_.get()));
    if (!registry_) return;
    wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
    // The first round trip binds the manager, the second brings the toplevels open now.
    if (wl_display_roundtrip(display_.get()) < 0 || !manager_) return;
    if (wl_display_roundtrip(display_.get()) < 0) return;
    connected_ = true;
  }

  ~WlrForegroundWindow() override {
    // Handles go before the manager, the manager before the connection.
    toplevels_.clear();
    manager_.reset();
  }

  std::optional<WindowInfo> current() override {
    if (!connected_) return std::nullopt;
    if (!wayland::dispatch_arrived(display_.get())) {
      connected_ = false;
      return std::nullopt;
    }
    std::erase_if(toplevels_, [](const Toplevel& t) { return t.closed; });
    const auto active = std::find_if(toplevels_.begin(), toplevels_.end(),
                                     [](const Toplevel& t) { return t.current.activated; });
    if (active == toplevels_.end()) return std::nullopt;
    auto app_name = app_name_for_id(desktop_entries_, active->current.app_id);
    if (!app_name) return std::nullopt;
    return WindowInfo{std::move(*app_name),
                      truncate_to_utf16_units(active->current.title, kMaxTitleUnits)};
  }

 private:
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WlrForegroundWindow*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) != 0 ||
        self->manager_) {
      return;
    }
    self->manager_.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u))));
    zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_.get(), &kManagerListener, self);
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                          zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WlrForegroundWindow*>(data);
    Toplevel& toplevel = self->toplevels_.emplace_back();
    toplevel.handle.reset(handle);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &toplevel);
  }
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    auto* self = static_cast<WlrForegroundWindow*>(data);
    self->connected_ = false;
  }

  static void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Toplevel*>(data)->pending.title = title != nullptr ? title : "";
  }
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    static_cast<Toplevel*>(data)->pending.app_id = app_id != nullptr ? app_id : "";
  }
  static void on_output_enter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_output_leave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    const auto* begin = static_cast<const std::uint32_t*>(states->data);
    const std::size_t count = states->size / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
      if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    }
    static_cast<Toplevel*>(data)->pending.activated = activated;
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->current = toplevel->pending;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    static_cast<Toplevel*>(data)->closed = true;
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
  }

  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {on_toplevel,
                                                                                 on_finished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
      on_title, on_app_id, on_output_enter, on_output_leave,
      on_state, on_done,   on_closed,       on_parent};

  wayland::DisplayPtr display_;
  ProxyPtr<wl_registry, destroy_registry> registry_;
  ProxyPtr<zwlr_foreign_toplevel_manager_v1, destroy_manager> manager_;
  // A list: each element's address is its handle's listener data, so it must never move.
  std::list<Toplevel> toplevels_;
  DesktopEntryIndex desktop_entries_;
  bool connected_ = false;
};

}  // namespace

std::unique_ptr<ForegroundWindow> make_wlr_foreground_window() {
  return std::make_unique<WlrForegroundWindow>();
}

}  // namespace pellwick::platform
