#pragma once
// The last-input tick of a Wayland session, from the compositor's idle notifications:
// ext_idle_notifier_v1, or KDE's older org_kde_kwin_idle where only that is offered.

#include <cstdint>
#include <memory>

#include "platform/idle_source.h"

namespace pellwick::platform {

// What the compositor's reports say about input, for an idle notification whose timeout is one
// input slot: "idled" means a whole slot passed without input, "resumed" that input came after
// one. Between a "resumed" and the next "idled" input goes on. Pure logic; one owner thread.
class IdleReportState {
 public:
  void idled() { active_ = false; }
  void resumed() {
    active_ = true;
    since_reading_ = true;
    since_wait_ = true;
  }
  // For wait_for_input: input came that no earlier wait reported, or input goes on.
  bool take_for_wait() {
    const bool input = since_wait_ || active_;
    since_wait_ = false;
    return input;
  }
  // For a reading: input came since the previous reading, or input goes on.
  bool take_for_reading() {
    const bool input = since_reading_ || active_;
    since_reading_ = false;
    since_wait_ = false;
    return input;
  }

 private:
  // Until the first "idled" the compositor counts the user as active (its timer just started).
  bool active_ = true;
  bool since_reading_ = false;
  bool since_wait_ = false;
};

// An IdleSource over its own Wayland connection, opened here on the calling thread: only that
// thread may use the source and destroy it. It asks for an idle notification of `slot_ms` on
// the first seat, so the compositor wakes it only when input starts or stops; a reading moves
// the tick when input came since the previous reading or goes on, and wait_for_input sleeps on
// the connection until input comes. Without a compositor, a seat, or either protocol, and once
// the connection breaks, readings are nullopt and wait_for_input returns at once.
std::unique_ptr<IdleSource> make_wayland_idle_source(std::uint32_t slot_ms);

}  // namespace pellwick::platform
