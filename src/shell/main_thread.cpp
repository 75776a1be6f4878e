/*
 * Runs closures on the GLib main loop: each posted task is copied to the heap as an idle source,
 * run once with exceptions caught, then freed by the source's destroy notify; on_main runs inline
 * on the marked main thread.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "common/diagnostics.h"

namespace pellwick::shell {
namespace {

// A default-constructed id matches no thread, so before mark_main_thread on_main always posts.
std::atomic<std::thread::id> g_main_thread{};

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    diagnostics()->err(std::string("main-thread task failed: ") + e.what());
  } catch (...) {
    diagnostics()->err("main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void post_main_task(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  free_task);
}

void on_main(std::function<void()> task) {
  if (on_main_thread()) {
    task();
  } else {
    post_main_task(std::move(task));
  }
}

}  // namespace pellwick::shell
