#pragma once
// Sources for what a session cannot give: they record nothing, so that nothing wrong is
// recorded, and cost nothing while the program runs.

#include <memory>
#include <string>

#include "platform/foreground_window.h"
#include "platform/idle_source.h"
#include "platform/screen_capture.h"

namespace pellwick::platform {

// One constant reading (no input is ever seen, so no pause is ever measured) and a
// wait_for_input that returns only once interrupted: the watcher thread sleeps after its first
// poll until it is to end.
std::unique_ptr<IdleSource> make_unavailable_idle_source();

// Always nullopt: the activity loop stores no sample.
std::unique_ptr<ForegroundWindow> make_unavailable_foreground_window();

// Always the error `reason`.
std::unique_ptr<ScreenCapture> make_unavailable_screen_capture(std::string reason);

}  // namespace pellwick::platform
