#pragma once
// Tasks for the GTK main thread. Internal to src/shell/.

#include <functional>

namespace pellwick::shell {

// Marks the calling thread as the main thread; called once by run_gtk_shell before the loop.
void mark_main_thread();
bool on_main_thread();

// Any thread. Runs `task` on the main loop later; tasks run one at a time, in the order posted.
// An exception that escapes the task is written to standard error and goes no further. A task
// posted after the loop has ended never runs; its storage is freed with the process.
void post_main_task(std::function<void()> task);

// Any thread. Runs `task` at once when called on the main thread, else posts it as
// post_main_task does.
void on_main(std::function<void()> task);

}  // namespace pellwick::shell
