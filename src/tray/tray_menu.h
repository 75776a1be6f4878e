#pragma once
// The tray icon's menu: built whole from the sign-in state and the stored user, and the
// handler of its items.

#include <string>
#include <vector>

#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/timer_context.h"

namespace pellwick::tray {

// What a signed-in menu shows about the stored user.
struct MenuFacts {
  std::string project_name = "None";  // name of the current project, "None" when not listed
  bool has_project = false;           // the stored user has a current project
  bool active = false;                // the current project has an active session
};

// The items in menu order: show, status, then project_display, start_timer, stop_timer,
// logout when signed in, or login when not, then quit. Pure.
std::vector<shell::TrayMenuItem> build_tray_menu_items(bool logged_in, const std::string& email,
                                                       const MenuFacts& facts);

// Reads the stored user (holding the path lock through its reads; a failure keeps the
// defaults of MenuFacts) when `logged_in`, builds the menu and sets it on the tray. The status
// line shows `email`, not the stored one. No lock may be held by the caller.
void update_tray_menu(shell::Shell& shell, const AppState& state, bool logged_in,
                      const std::string& email);

// Carries out a chosen item; main thread. Results of starting and stopping are dropped; a
// failed Logout says so on standard error and emits no "logout-user".
void handle_tray_menu_event(const tracker::TimerContext& timer, const std::string& item_id);

}  // namespace pellwick::tray
