#pragma once
// The tray at start-up.

#include <optional>
#include <string>

#include "common/result.h"
#include "tracker/timer_context.h"

namespace pellwick::tray {

// Main thread (the setup hook). Creates the tray with the signed-out picture and label, its
// items handled by handle_tray_menu_event, and the menu for `stored_email` (signed in when
// set). The timer's tray time starts from that picture's text. Errors: the shell's, when no
// tray can be created.
Status create_tray(const tracker::TimerContext& timer,
                   const std::optional<std::string>& stored_email);

}  // namespace pellwick::tray
