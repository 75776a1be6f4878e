#include "tray/tray_start.h"

#include "tracker/timer_text.h"
#include "tray/tray_image.h"
#include "tray/tray_menu.h"

namespace pellwick::tray {

Status create_tray(const tracker::TimerContext& timer,
                   const std::optional<std::string>& stored_email) {
  if (Status tray = timer.shell.create_tray(
          generate_tray_icon(tracker::kNoUserText),
          [timer](const std::string& id) { handle_tray_menu_event(timer, id); });
      !tray) {
    return tray;
  }
  // The tick updates the text only when it changes, so the signed-out text is set here.
  timer.shell.set_tray_text(tracker::kNoUserText);
  update_tray_menu(timer.shell, timer.state, stored_email.has_value(), stored_email.value_or(""));
  return ok_status();
}

}  // namespace pellwick::tray
