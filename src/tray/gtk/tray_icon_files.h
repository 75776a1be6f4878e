#pragma once
// The tray icon as files: tray hosts take an icon by name from a theme folder the item names
// (the StatusNotifier item's IconThemePath; the embedded tray's GTK icon theme), and pick the
// size that fits their panel, so the square is drawn at each size rather than squeezed.
// Internal; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::tray::gtk {

struct TrayIconFiles {
  std::string theme_dir;  // the folder to add to the hosts' icon search path
  std::string icon_name;  // the icon's name in it
  // The file of the square of `size` pixels (one of kTrayIconSizes).
  std::string path(std::uint32_t size) const;
  bool empty() const { return theme_dir.empty(); }
};

// Writes `sizes` (squares of the kTrayIconSizes, in that order) as
// <dir>/tray-<pid>-<n>/hicolor/<s>x<s>/apps/<name>.png, and the largest also as
// <dir>/tray-<pid>-<n>/<name>.png for hosts without the hicolor theme; n counts up within the
// process, so that each set has a folder and a name of its own. Creates `dir` (mode 0700)
// when missing. On an error nothing of the set is left.
Result<TrayIconFiles> write_tray_icon_files(const std::string& dir,
                                            const std::vector<RgbaImage>& sizes);

// Removes a set written by write_tray_icon_files, folders included.
void remove_tray_icon_files(const TrayIconFiles& files);

}  // namespace pellwick::tray::gtk
