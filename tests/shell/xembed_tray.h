#pragma once
// A small XEmbed system tray for the shell GUI tests, as a panel's tray is one: it owns the
// screen's "_NET_SYSTEM_TRAY_S<n>" selection on an X connection of its own, tells the clients
// (the MANAGER message on the root window) and reparents every icon that asks to dock into a
// window of its own. Kept apart from the tests because Xlib's macros clash with their names.

#include <memory>

namespace pellwick::shell::testing {

class XEmbedTray {
 public:
  // Starts on $DISPLAY; nothing when there is no display or another tray owns the selection.
  // The tray answers on a thread of its own until it is destroyed.
  static std::unique_ptr<XEmbedTray> start();
  ~XEmbedTray();
  XEmbedTray(const XEmbedTray&) = delete;
  XEmbedTray& operator=(const XEmbedTray&) = delete;

  // How many icons it has docked so far. Any thread.
  int docked() const;

  struct State;

 private:
  explicit XEmbedTray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellwick::shell::testing
