/*
 * Builds the label's width guide by turning every digit and dash into "0".
 */
#include "tray/gtk/tray_label.h"

namespace pellwick::tray::gtk {

std::string tray_label_guide(const std::string& text) {
  std::string guide = text;
  for (char& c : guide) {
    if ((c >= '0' && c <= '9') || c == '-') c = '0';
  }
  return guide;
}

}  // namespace pellwick::tray::gtk
