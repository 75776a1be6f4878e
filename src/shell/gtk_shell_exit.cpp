// How the shell's loop and its process end: exit requests, termination signals, the shut-down
// after the loop, and the immediate exit.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "common/diagnostics.h"
#include "shell/gtk_shell_impl.h"
#include "shell/main_thread.h"

namespace pellwick::shell {

// Clearing running_ first turns queued exit requests and event deliveries into no-ops; the windows
// go before the settings and context they were built on.
void GtkShell::shut_down() {
  running_ = false;
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  tray_.stop_taking_images();
  windows_.clear();
  tray_.close();
  settings_.reset();
  context_.reset();
}

// False, also when the hook is missing or throws, leaves the shell alive until the process ends.
bool GtkShell::end_core() {
  if (!hooks_.after_loop) return false;
  try {
    return hooks_.after_loop();
  } catch (const std::exception& e) {
    diagnostics()->err(std::string("after-loop hook failed: ") + e.what());
  } catch (...) {
    diagnostics()->err("after-loop hook failed");
  }
  return false;
}

gboolean GtkShell::on_unix_signal(gpointer self) {
  static_cast<GtkShell*>(self)->terminate();
  return G_SOURCE_CONTINUE;
}

void GtkShell::terminate() {
  if (!running_) return;
  if (hooks_.on_terminate) {
    try {
      hooks_.on_terminate();
    } catch (const std::exception& e) {
      diagnostics()->err(std::string("terminate hook failed: ") + e.what());
    } catch (...) {
      diagnostics()->err("terminate hook failed");
    }
  }
  // The end cannot be prevented: whatever the hook did, the loop quits with 0.
  exit_code_ = 0;
  gtk_main_quit();
}

void GtkShell::request_exit(int code) {
  // Posted, so the hook and the quit run on the main loop from any thread; after the loop has
  // ended the request is dropped.
  post_main_task([this, code] {
    if (!running_) return;
    ExitRequest request{code, false};
    if (hooks_.on_exit) {
      try {
        hooks_.on_exit(request);
      } catch (const std::exception& e) {
        diagnostics()->err(std::string("exit hook failed: ") + e.what());
      } catch (...) {
        diagnostics()->err("exit hook failed");
      }
    }
    if (request.prevent) return;
    exit_code_ = code;
    gtk_main_quit();
  });
}

// _Exit runs no destructors or atexit handlers, so the tray files and buffered output are dealt
// with by hand first.
void GtkShell::exit_process(int code) {
  tray_.remove_files();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pellwick::shell
