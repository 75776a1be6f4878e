#pragma once
// The tray, in one place: the panel item with the logo and today's time, the same time as its
// label and tooltip, and its menu. Include this header for the core's side of it.
//
// Core side (namespace tray; no GTK):
//   tray_image.h   the picture for a text (library pellwick_tray_image, any thread)
//   tray_time.h    the timer's update of picture and label, only when its text changes
//   tray_menu.h    the menu's items from the sign-in state, and what each item does
//   tray_start.h   the tray as start-up creates it
//   (tray_time, tray_menu and tray_start are built into pellwick_tracker: the menu starts and
//   stops the timer, and the timer thread drives the time.)
// Desktop side, gtk/ (namespace tray::gtk; built into pellwick_shell; main thread unless a
// header says otherwise):
//   shell_tray.h                the shell's tray: the icon and the files it shows
//   tray_icon.h                 the AppIndicator item with its GtkMenu, label and title
//   tray_icon_files.h           the icon theme folder hosts read the picture from
//   tray_tile.h, tray_png.h     the square logo tile hosts show, as PNG at each size
//   tray_label.h                the texts shown beside the picture
//   status_notifier_tooltip.h   the ToolTip property the indicator library does not export
//
// The core reaches the desktop side only through shell::Shell (create_tray, set_tray_image,
// set_tray_text, set_tray_menu); scripts/check-borders keeps GTK out of the core side.

#include "tray/tray_image.h"
#include "tray/tray_menu.h"
#include "tray/tray_start.h"
#include "tray/tray_time.h"
