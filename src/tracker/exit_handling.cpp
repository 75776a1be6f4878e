#include "tracker/exit_handling.h"

#include <mutex>

#include "store/pending_store.h"
#include "tracker/app_database.h"
#include "tracker/timer_control.h"

namespace pellwick::tracker {

void on_close_request(shell::Shell& shell, shell::CloseRequest& request) {
  shell.hide_window(request.window_label);
  request.prevent = true;
}

void on_exit_request(const TimerContext& timer, shell::ExitRequest& request) {
  bool pending = false;
  {
    Result<store::Database> db = open_app_database(timer.state);
    if (db) {
      Result<std::vector<PendingScreenshot>> shots = store::get_pending_screenshots(*db);
      pending = shots.ok() && !shots->empty();
    }
  }
  if (!pending) {
    stop_before_exit(timer);
    return;
  }
  request.prevent = true;
  if (!timer.shell.has_window("quit")) return;
  timer.shell.show_window("quit");
  timer.shell.focus_window("quit");
}

}  // namespace pellwick::tracker
