#pragma once
// The texts the tray shows beside its image. No GTK.

#include <string>

namespace pellwick::tray::gtk {

// The guide text for the label `text`: every digit and dash becomes "0", so that the guide is
// as wide as any time of the same form and the panel keeps its layout while the digits change.
std::string tray_label_guide(const std::string& text);

}  // namespace pellwick::tray::gtk
