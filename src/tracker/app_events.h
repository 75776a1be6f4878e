#pragma once
// The seams through which the monitoring loops and the server synchronisation plug into the
// core. The wiring (src/app) implements them once; tests give their own implementation. Each
// operation of this base class does nothing, except `upload_and_quit`, which ends the process
// at once, and `permissions`, which grants both.

#include <cstdint>

#include "platform/permissions.h"

namespace pellwick::tracker {

struct App;

class AppEvents {
 public:
  AppEvents() = default;
  AppEvents(const AppEvents&) = delete;
  AppEvents& operator=(const AppEvents&) = delete;
  virtual ~AppEvents() = default;

  // ---- monitoring: idle watcher, capture loop, activity loop ----
  // Start-up: starts the idle watcher thread and returns.
  virtual void start_idle_watcher(App& /*app*/) {}
  // Main thread: body of the listener of "internal:idle_gap_detected" (gap in seconds).
  virtual void on_idle_gap_detected(App& /*app*/, std::uint64_t /*gap_secs*/) {}
  // Called by start_timer after a session was opened (any thread that runs start_timer, as a
  // rule the main thread). Each starts its loop only when none is alive
  // (MonitorFlags::capture_running / activity_running, by exchange) and returns at once.
  virtual void start_capture_loop(App& /*app*/) {}
  virtual void start_activity_loop(App& /*app*/) {}

  // ---- server synchronisation ----
  // Each writes its own "Monitor: ..." line, starts its task and returns without waiting.
  // Start-up: the upload run.
  virtual void spawn_pending_upload(App& /*app*/) {}
  // Start-up and every successful login command: the fetch of today's sessions.
  virtual void spawn_daily_session_sync(App& /*app*/) {}
  // Start-up: starts the upload timer thread and returns.
  virtual void start_upload_loop(App& /*app*/) {}
  // Command upload_and_quit, main thread: write the line, run one upload, and once that run
  // has ended (whatever its outcome) end the process with exit code 0. May return at once and
  // end the process from another thread; must not wait on the main thread for the run.
  // This base version has no upload to run: it ends the process with exit code 0 at once.
  virtual void upload_and_quit(App& app);

  // ---- the desktop's permissions ----
  // What the permission commands read and ask for; any thread. The result lives as long as
  // this object. This base version grants both and has nothing to ask.
  virtual platform::Permissions& permissions();
};

}  // namespace pellwick::tracker
