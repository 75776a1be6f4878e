#include "platform/linux/idle_source_wayland.h"

#include <wayland/ext-idle-notify-v1-client-protocol.h>
#include <wayland/kde-idle-client-protocol.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/linux/idle_source_x11.h"
#include "platform/linux/wake_fd.h"
#include "platform/linux/wayland_connection.h"

namespace pellwick::platform {
namespace {

using wayland::ProxyPtr;

void destroy_registry(wl_registry* p) { wl_registry_destroy(p); }
void destroy_seat(wl_seat* p) { wl_seat_destroy(p); }
void destroy_notifier(ext_idle_notifier_v1* p) { ext_idle_notifier_v1_destroy(p); }
void destroy_notification(ext_idle_notification_v1* p) { ext_idle_notification_v1_destroy(p); }
void destroy_kde_idle(org_kde_kwin_idle* p) { org_kde_kwin_idle_destroy(p); }
void destroy_kde_timeout(org_kde_kwin_idle_timeout* p) { org_kde_kwin_idle_timeout_release(p); }

std::uint64_t monotonic_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

class WaylandIdleSource final : public IdleSource {
 public:
  explicit WaylandIdleSource(std::uint32_t slot_ms) : display_(wayland::connect()) {
    if (!display_) return;
    registry_.reset(wl_display_get_registry(display_.get()));
    if (!registry_) return;
    wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
    if (wl_display_roundtrip(display_.get()) < 0 || !seat_) return;
    if (notifier_) {
      notification_.reset(
          ext_idle_notifier_v1_get_idle_notification(notifier_.get(), slot_ms, seat_.get()));
      if (notification_) {
        ext_idle_notification_v1_add_listener(notification_.get(), &kNotificationListener, &state_);
      }
    } else if (kde_idle_) {
      kde_timeout_.reset(org_kde_kwin_idle_get_idle_timeout(kde_idle_.get(), seat_.get(), slot_ms));
      if (kde_timeout_) {
        org_kde_kwin_idle_timeout_add_listener(kde_timeout_.get(), &kKdeListener, &state_);
      }
    }
    watching_ = (notification_ || kde_timeout_) && wl_display_flush(display_.get()) >= 0;
  }

  std::optional<std::uint32_t> last_input_tick() override {
    if (!watching_) return std::nullopt;
    if (!wayland::dispatch_arrived(display_.get())) {
      watching_ = false;
      return std::nullopt;
    }
    return ticker_.update(state_.take_for_reading(), monotonic_ms());
  }

  void wait_for_input() override {
    while (watching_) {
      if (state_.take_for_wait() || wake_->raised()) return;
      // Readings now fail; the caller goes on at its own pace.
      if (!wayland::dispatch_events(display_.get(), -1, wake_->fd())) watching_ = false;
    }
  }

  std::function<void()> interrupter() override {
    return [wake = wake_] { wake->raise(); };
  }

 private:
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t) {
    auto* self = static_cast<WaylandIdleSource*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_.reset(
          static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
      self->notifier_.reset(static_cast<ext_idle_notifier_v1*>(
          wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1)));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
      self->kde_idle_.reset(static_cast<org_kde_kwin_idle*>(
          wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1)));
    }
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
  static void on_idled(void* data, ext_idle_notification_v1*) {
    static_cast<IdleReportState*>(data)->idled();
  }
  static void on_resumed(void* data, ext_idle_notification_v1*) {
    static_cast<IdleReportState*>(data)->resumed();
  }
  static void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<IdleReportState*>(data)->idled();
  }
  static void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<IdleReportState*>(data)->resumed();
  }
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr ext_idle_notification_v1_listener kNotificationListener = {on_idled, on_resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener = {on_kde_idle, on_kde_resumed};

  // Members are destroyed in reverse order: every object before the connection.
  wayland::DisplayPtr display_;
  ProxyPtr<wl_registry, destroy_registry> registry_;
  ProxyPtr<wl_seat, destroy_seat> seat_;
  ProxyPtr<ext_idle_notifier_v1, destroy_notifier> notifier_;
  ProxyPtr<org_kde_kwin_idle, destroy_kde_idle> kde_idle_;
  ProxyPtr<ext_idle_notification_v1, destroy_notification> notification_;
  ProxyPtr<org_kde_kwin_idle_timeout, destroy_kde_timeout> kde_timeout_;
  bool watching_ = false;
  // Shared with the interrupter, which may outlive the source.
  std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();
  IdleReportState state_;
  InputEventTicker ticker_;
};

}  // namespace

std::unique_ptr<IdleSource> make_wayland_idle_source(std::uint32_t slot_ms) {
  return std::make_unique<WaylandIdleSource>(slot_ms);
}

}  // namespace pellwick::platform
