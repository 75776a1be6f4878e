#include "tracker/exit_handling.h"

#include <mutex>

#include "store/pending_store.h"
#include "tracker/timer_control.h"

namespace pellwick::tracker {

void on_close_request(App& app, shell::CloseRequest& request) {
  app.shell.hide_window(request.window_label);
  request.prevent = true;
}

void on_exit_request(App& app, shell::ExitRequest& request) {
  bool pending = false;
  {
    Result<store::Database> db = open_app_database(app.state);
    if (db) {
      Result<std::vector<PendingScreenshot>> shots = store::get_pending_screenshots(*db);
      pending = shots.ok() && !shots->empty();
    }
  }
  if (!pending) {
    stop_before_exit(app);
    return;
  }
  request.prevent = true;
  if (!app.shell.has_window("quit")) return;
  app.shell.show_window("quit");
  app.shell.focus_window("quit");
}

}  // namespace pellwick::tracker
