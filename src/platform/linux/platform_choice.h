#pragma once
// The choice of platform layer at start-up: which sources feed the idle watcher, the activity
// loop and the capture loop in the session the program runs in.
//
// Contract for the desktops' own sources (each fills its slot, nothing else changes here):
//   - GNOME (Mutter): gnome_sources.h, fill_gnome_sources;
//   - screenshots on Wayland: wayland_screen_sources.h, fill_wayland_screen_capture.
// A slot sets the factories it can serve and appends, for each source it cannot, one line
// "Platform: not recorded: <what>: <why>". A factory left unset is served by an unavailable
// source (unavailable_sources.h), which records nothing and costs nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foreground_window.h"
#include "platform/idle_source.h"
#include "platform/linux/desktop_session.h"
#include "platform/screen_capture.h"

namespace pellwick::platform {

// Each factory is called on the thread that will own what it makes (see
// tracker::MonitorPlatform); every factory of a finished choice is set.
struct PlatformFactories {
  std::function<std::unique_ptr<IdleSource>()> make_idle_source;
  std::function<std::unique_ptr<ForegroundWindow>()> make_foreground_window;
  std::function<std::unique_ptr<ScreenCapture>()> make_screen_capture;
};

struct PlatformChoice {
  PlatformFactories factories;
  // Diagnostic lines for the output stream, in order: first the one naming the layer
  // ("Platform: ..."), then one per source that records nothing, saying what and why.
  std::vector<std::string> lines;
};

// The interface names of the globals a Wayland compositor offers; nullopt when the compositor
// could not be reached.
using WaylandGlobals = std::optional<std::set<std::string>>;

// The choice for `session`. X11 (and no display at all): the X11 layer as ever. Wayland: the
// compositor's own sources by desktop (GNOME: its slot; KDE Plasma and wlroots and any other:
// the Wayland protocols `globals` names), never XWayland's view. Pure apart from the factories
// it returns; any thread.
// `input_slot_ms`: the idle watcher's poll slot; a Wayland idle source reports input per slot.
PlatformChoice choose_platform(const DesktopSession& session, const WaylandGlobals& globals,
                               std::uint32_t input_slot_ms);

// choose_platform for the process's own session: detects it, asks the compositor for its
// globals on a Wayland session (one short connection from the calling thread), and writes the
// lines to the diagnostics sink. Start-up, main thread.
PlatformFactories choose_session_platform(std::uint32_t input_slot_ms);

}  // namespace pellwick::platform
