/*
 * Builds the tray menu from the sign-in state and the stored tracking record, and carries out the
 * item chosen from it. update_tray_menu reads MenuFacts only when signed in, then hands the pure
 * item list to the shell; handle_tray_menu_event maps item ids back to shell and tracker actions.
 */
#include "tray/tray_menu.h"

#include <mutex>

#include "common/diagnostics.h"
#include "tracker/app_database.h"
#include "tracker/timer_control.h"
#include "tracker/tracking.h"

namespace pellwick::tray {

std::vector<shell::TrayMenuItem> build_tray_menu_items(bool logged_in, const std::string& email,
                                                       const MenuFacts& facts) {
  std::vector<shell::TrayMenuItem> items;
  items.push_back({"show", "Show Dunmarrow", true});
  items.push_back({"status", logged_in ? "Logged in as " + email : "Not Logged In", false});
  if (logged_in) {
    items.push_back({"project_display", "Project: " + facts.project_name, false});
    // Start is enabled only with a current project and no active session; stop follows the active
    // flag alone.
    items.push_back({"start_timer", "Start Timer", facts.has_project && !facts.active});
    items.push_back({"stop_timer", "Stop Timer", facts.active});
    items.push_back({"logout", "Logout", true});
  } else {
    items.push_back({"login", "Login", true});
  }
  items.push_back({"quit", "Quit", true});
  return items;
}

namespace {

MenuFacts read_menu_facts(const AppState& state) {
  MenuFacts facts;
  Result<store::Database> db = tracker::open_app_database(state);
  if (!db) return facts;
  Result<std::optional<tracker::Tracking>> tracking = tracker::read_tracking(*db);
  // A failed open or read, no stored tracking, or tracking without a project id all keep the
  // defaults: no project, "None" and inactive.
  if (!tracking || !tracking->has_value() || !(*tracking)->project_id) return facts;
  facts.has_project = true;
  if ((*tracking)->project_name) facts.project_name = *(*tracking)->project_name;
  facts.active = (*tracking)->running();
  return facts;
}

}  // namespace

void update_tray_menu(shell::Shell& shell, const AppState& state, bool logged_in,
                      const std::string& email) {
  // Signed out, the database is not opened, since a signed-out menu shows none of the facts.
  const MenuFacts facts = logged_in ? read_menu_facts(state) : MenuFacts{};
  shell.set_tray_menu(build_tray_menu_items(logged_in, email, facts));
}

void handle_tray_menu_event(const tracker::TimerContext& timer, const std::string& item_id) {
  if (item_id == "quit") {
    timer.shell.request_exit(0);
  } else if (item_id == "show" || item_id == "login") {
    // Without a main window, show and login do nothing, not even the request-login event.
    if (!timer.shell.has_window("main")) return;
    timer.shell.show_window("main");
    timer.shell.focus_window("main");
    // The window is shown and focused before the page is asked to start a login.
    if (item_id == "login") timer.shell.emit("request-login", nullptr);
  } else if (item_id == "logout") {
    // A failed sign-out changed nothing: the account and its timer stay as they were, so the
    // page must not be told of a sign-out.
    if (Status out = tracker::logout(timer); !out) {
      diagnostics()->err("Logout failed, still signed in: " + out.error());
      return;
    }
    timer.shell.emit("logout-user", nullptr);
  } else if (item_id == "stop_timer") {
    (void)tracker::stop_timer(timer);
  } else if (item_id == "start_timer") {
    (void)tracker::start_timer(timer);
  }
}

}  // namespace pellwick::tray
