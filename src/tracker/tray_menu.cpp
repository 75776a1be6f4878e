/*
 * Builds the tray menu from the sign-in state and from facts about the current project read from
 * the database, and acts on clicks on that menu. update_tray_menu reads the facts only when
 * someone is signed in, then passes the built items to the shell. handle_tray_menu_event
 * dispatches on the item id that build_tray_menu_items gave each entry, so the two must use the
 * same ids.
 */
#include "tracker/tray_menu.h"

#include <mutex>

#include "store/sessions_store.h"
#include "store/users_store.h"
#include "tracker/timer_control.h"

namespace pellwick::tracker {

std::vector<shell::TrayMenuItem> build_tray_menu_items(bool logged_in, const std::string& email,
                                                       const MenuFacts& facts) {
  std::vector<shell::TrayMenuItem> items;
  items.push_back({"show", "Show Dunmarrow", true});
  items.push_back({"status", logged_in ? "Logged in as " + email : "Not Logged In", false});
  if (logged_in) {
    items.push_back({"project_display", "Project: " + facts.project_name, false});
    // Start is enabled only when a project is chosen and has no active session; Stop is enabled
    // only when a session is active, so at most one of them is enabled.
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

MenuFacts read_menu_facts(App& app) {
  MenuFacts facts;
  // The path lock is held for the whole read, and the path is taken with db_path_locked under it.
  std::lock_guard lock(app.state.path_mutex);
  Result<store::Database> db = store::open_database(app.state.db_path_locked());
  // A failed open or read returns the facts filled so far, and the menu is still built from them.
  if (!db) return facts;
  Result<std::optional<User>> user = store::get_stored_user(*db, app.protector);
  if (!user || !user->has_value()) return facts;
  const User& u = **user;
  if (!u.current_project_id) return facts;
  facts.has_project = true;
  for (const Project& p : u.projects) {
    if (p.id == *u.current_project_id) {
      facts.project_name = p.name;
      break;
    }
  }
  Result<std::optional<SessionRecord>> active =
      store::get_active_session(*db, *u.current_project_id);
  // A failed read of the active session counts as no active session.
  facts.active = active.ok() && active->has_value();
  return facts;
}

}  // namespace

void update_tray_menu(App& app, bool logged_in, const std::string& email) {
  // When nobody is signed in, the facts are not read and no database is opened.
  const MenuFacts facts = logged_in ? read_menu_facts(app) : MenuFacts{};
  app.shell.set_tray_menu(build_tray_menu_items(logged_in, email, facts));
}

void handle_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.shell.request_exit(0);
  } else if (item_id == "show" || item_id == "login") {
    // Without a main window, "show" and "login" do nothing, and "request-login" is not emitted.
    if (!app.shell.has_window("main")) return;
    app.shell.show_window("main");
    app.shell.focus_window("main");
    if (item_id == "login") app.shell.emit("request-login", nullptr);
  } else if (item_id == "logout") {
    (void)logout(app);
    app.shell.emit("logout-user", nullptr);
  } else if (item_id == "stop_timer") {
    (void)stop_timer(app);
  } else if (item_id == "start_timer") {
    (void)start_timer(app);
  }
}

}  // namespace pellwick::tracker
