/*
 * Redraws the tray's picture and label only when the timer's text differs from the one recorded as
 * shown.
 */
#include "tray/tray_time.h"

#include "tray/tray_image.h"

namespace pellwick::tray {

bool show_time_in_tray(shell::Shell& shell, TrayTime& tray, const std::string& text) {
  if (text == tray.shown) return false;
  shell.set_tray_image(generate_tray_icon(text));
  shell.set_tray_text(text);
  tray.shown = text;
  return true;
}

}  // namespace pellwick::tray
