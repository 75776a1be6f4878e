#pragma once
// The core's outbound port: what tracking asks of the rest of the program (start the
// monitoring loops, start the server synchronisation, upload before quitting, read the
// desktop's permissions). The wiring (src/app) implements it once; tests give a recording
// implementation. Every operation is pure virtual, so an implementation that leaves a wire out
// does not compile instead of doing nothing at run time.

#include <cstdint>

#include "platform/permissions.h"
#include "tracker/loop_context.h"

namespace pellwick::tracker {

struct TimerContext;

class CorePort {
 public:
  CorePort() = default;
  CorePort(const CorePort&) = delete;
  CorePort& operator=(const CorePort&) = delete;
  virtual ~CorePort() = default;

  // ---- monitoring: idle watcher, capture loop, activity loop ----
  // Start-up: starts the idle watcher thread and returns; the thread keeps a copy of `watch`.
  virtual void start_idle_watcher(const IdleWatchContext& watch) = 0;
  // Main thread: body of the listener of "internal:idle_gap_detected" (gap in seconds).
  virtual void on_idle_gap_detected(const TimerContext& timer, std::uint64_t gap_secs) = 0;
  // Called by start_timer after a session was opened (any thread that runs start_timer, as a
  // rule the main thread). Each starts its loop only when none is alive
  // (MonitorFlags::capture_running / activity_running, by exchange) and returns at once.
  // The thread keeps a copy of `loop`, whose parts outlive it.
  virtual void start_capture_loop(const LoopContext& loop) = 0;
  virtual void start_activity_loop(const LoopContext& loop) = 0;

  // ---- server synchronisation ----
  // Each writes its own "Monitor: ..." line, starts its task and returns without waiting.
  // Start-up: the upload run.
  virtual void spawn_pending_upload() = 0;
  // Start-up and every successful login command: the fetch of today's sessions.
  virtual void spawn_daily_session_sync() = 0;
  // Start-up: starts the upload timer thread and returns.
  virtual void start_upload_loop() = 0;
  // Command upload_and_quit, main thread: write the line, run one upload, and once that run
  // has ended (whatever its outcome) end the process with exit code 0. May return at once and
  // end the process from another thread; must not wait on the main thread for the run.
  virtual void upload_and_quit() = 0;

  // ---- the desktop's permissions ----
  // What the permission commands read and ask for; any thread. The result lives as long as
  // this object.
  virtual platform::Permissions& permissions() = 0;
};

}  // namespace pellwick::tracker
