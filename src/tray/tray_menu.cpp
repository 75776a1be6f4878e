#include "tray/tray_menu.h"

#include <mutex>

#include "common/diagnostics.h"
#include "tracker/timer_control.h"
#include "tracker/tracking.h"

namespace pellwick::tracker {

std::vector<shell::TrayMenuItem> build_tray_menu_items(bool logged_in, const std::string& email,
                                                       const MenuFacts& facts) {
  std::vector<shell::TrayMenuItem> items;
  items.push_back({"show", "Show Dunmarrow", true});
  items.push_back({"status", logged_in ? "Logged in as " + email : "Not Logged In", false});
  if (logged_in) {
    items.push_back({"project_display", "Project: " + facts.project_name, false});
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
  Result<store::Database> db = open_app_database(app.state);
  if (!db) return facts;
  Result<std::optional<Tracking>> tracking = read_tracking(*db);
  if (!tracking || !tracking->has_value() || !(*tracking)->project_id) return facts;
  facts.has_project = true;
  if ((*tracking)->project_name) facts.project_name = *(*tracking)->project_name;
  facts.active = (*tracking)->running();
  return facts;
}

}  // namespace

void update_tray_menu(App& app, bool logged_in, const std::string& email) {
  const MenuFacts facts = logged_in ? read_menu_facts(app) : MenuFacts{};
  app.shell.set_tray_menu(build_tray_menu_items(logged_in, email, facts));
}

void handle_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == "quit") {
    app.shell.request_exit(0);
  } else if (item_id == "show" || item_id == "login") {
    if (!app.shell.has_window("main")) return;
    app.shell.show_window("main");
    app.shell.focus_window("main");
    if (item_id == "login") app.shell.emit("request-login", nullptr);
  } else if (item_id == "logout") {
    // A failed sign-out changed nothing: the account and its timer stay as they were, so the
    // page must not be told of a sign-out.
    if (Status out = logout(app); !out) {
      diagnostics()->err("Logout failed, still signed in: " + out.error());
      return;
    }
    app.shell.emit("logout-user", nullptr);
  } else if (item_id == "stop_timer") {
    (void)stop_timer(app);
  } else if (item_id == "start_timer") {
    (void)start_timer(app);
  }
}

}  // namespace pellwick::tracker
