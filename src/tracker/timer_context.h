#pragma once
// What starting, stopping and moving the timer touches, and what the code built on it (the
// commands, the tray menu, the idle listener, the end of the program) hands on. The App makes
// one on demand (App::timer); the parts belong to the App and outlive every copy. Which thread
// may use each part is said where the part is declared.

#include "platform/clock.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/core_port.h"
#include "tracker/loop_outages.h"
#include "tracker/session_state.h"

namespace pellwick::tracker {

struct TimerContext {
  shell::Shell& shell;     // "timer-active", the tray menu, the idle window
  AppState& state;         // the database path and the monitor flags
  platform::Clock& clock;  // the sessions' times
  SessionState& session;   // the sessions' lock and what it guards
  LoopOutages& outages;    // handed to the loops a start sets going
  CorePort& port;          // starts those loops
};

}  // namespace pellwick::tracker
