#include "app/run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core_port_wiring.h"
#include "app/owner_clock.h"
#include "app/setup.h"
#include "app/test_hooks.h"
#include "common/diagnostics.h"
#include "common/thread_owner.h"
#include "config/app_config.h"
#include "platform/clock.h"
#include "platform/linux/token_protector_sodium.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"
#include "tracker/command_handler.h"
#include "tracker/exit_handling.h"
#include "tracker/timer_control.h"

namespace pellwick::app {

Result<StartOptions> parse_start_options(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--hidden") {
      options.start_in_tray = true;
#ifdef PELLWICK_AUTOMATION
    } else if (arg == "--automation") {
      // WebKitWebDriver starts a test build so; the shell reads it from the command line.
#endif
    } else {
      return make_error("unknown argument: " + arg + " (usage: pellwick [--hidden])");
    }
  }
  return options;
}

namespace {

// How long a clean exit waits for the background work it asked to stop.
constexpr std::chrono::milliseconds kShutdownLimit{3000};

// Stops every thread and task of `work` (the loops wake and end at once, the blocked threads are
// woken) and reports in one line what did not end within kShutdownLimit; that is left to end
// with the process. True when everything ended.
bool end_background_work(ThreadOwner& work) {
  const std::vector<std::string> left = work.shutdown(kShutdownLimit);
  if (left.empty()) return true;
  std::string names;
  for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
  diagnostics()->err("Exit: background work still running after " +
                     std::to_string(kShutdownLimit.count()) + " ms: " + names);
  return false;
}

// What the program builds for its run, each part using those declared before it. Destroyed
// in reverse order, and only once the owner's threads, which use all of it, have ended.
struct Core {
  std::unique_ptr<OwnerClock> clock;
  std::unique_ptr<AppState> state;
  std::unique_ptr<platform::TokenProtector> protector;
  std::unique_ptr<shell::Shell> test_shell;  // the test build's recording wrapper, if any
  std::unique_ptr<tracker::CorePort> port;
  std::unique_ptr<tracker::App> app;
};

// The hooks reach the core through this; set while the core exists (main thread only).
tracker::App* g_app = nullptr;

}  // namespace

RunEnd run(const StartOptions& options, ThreadOwner& work) {
  platform::Clock& system = platform::system_clock();
  const std::int64_t now_ms = system.now_ms();
  if (now_ms < 0) {
    diagnostics()->err("error while running the application: system time before Unix epoch");
    return {1, true};
  }

  auto core = std::make_unique<Core>();
  core->clock = std::make_unique<OwnerClock>(system, work);
  core->state = std::make_unique<AppState>();
  core->state->monitor = std::make_shared<MonitorFlags>(static_cast<std::uint64_t>(now_ms / 1000));
  core->protector = platform::make_default_token_protector(work);
  // The configuration's server address, filled in once the configuration is built; the setup
  // hook runs later, inside the event loop.
  std::string server_url;

  shell::ShellHooks hooks;
  hooks.setup = [&core, &work, &server_url](shell::Shell& shell) -> Status {
    core->test_shell = wrap_shell_for_tests(shell);
    shell::Shell& core_shell = core->test_shell ? *core->test_shell : shell;
    work.set_main_poster(
        [&core_shell](std::function<void()> task) { core_shell.post_to_main(std::move(task)); });
    Result<std::unique_ptr<tracker::CorePort>> port =
        make_core_port(core_shell, *core->state, *core->protector, *core->clock, work, server_url);
    if (!port) return make_error(port.error());
    core->port = std::move(*port);
    core->app = std::make_unique<tracker::App>(core_shell, *core->state, *core->clock,
                                               *core->protector, *core->port);
    core->app->set_work(work);
    g_app = core->app.get();
    Status ready = setup_app(*core->app);
    if (ready) start_test_hooks(*core->app);
    return ready;
  };
  hooks.commands = [](shell::CommandCall& call) {
    return g_app != nullptr && tracker::invoke_handler(g_app->commands(), call);
  };
  hooks.on_close = [](shell::CloseRequest& request) {
    if (g_app) tracker::on_close_request(g_app->shell, request);
  };
  hooks.on_exit = [](shell::ExitRequest& request) {
    if (g_app) tracker::on_exit_request(g_app->timer(), request);
  };
  // SIGTERM, SIGINT, SIGHUP (a desktop log-out, a terminal): the session ends at this moment.
  hooks.on_terminate = [] {
    if (g_app) tracker::stop_before_exit(g_app->timer());
  };
  // The loop has ended: the background work is stopped and joined, then the core destroyed
  // before the shell it uses. What does not end in time keeps all of it alive to the process's
  // end, which then comes without destructors.
  bool work_ended = false;
  hooks.after_loop = [&core, &work, &work_ended] {
    work_ended = end_background_work(work);
    if (!work_ended) {
      (void)core.release();
      return false;
    }
    g_app = nullptr;
    core.reset();
    return true;
  };
  // A second start for the same data directory shows the running program instead of tracking.
  hooks.single_instance = true;

  // Built on the main thread: it needs a few KiB of stack, far below the main thread's.
  config::AppConfig config = config::build_app_config();
  if (Status applied = apply_test_configuration(config); !applied) {
    diagnostics()->err(applied.error());
    return {101, end_background_work(work)};
  }
  server_url = config.server_url;
  if (options.start_in_tray) {
    config.start_in_tray = true;
    for (config::WindowConfig& window : config.windows) {
      if (window.label == "main") window.visible = false;
    }
#ifdef PELLWICK_AUTOMATION
    // Tests need not wait for a panel that never comes.
    if (const char* wait = std::getenv("PELLWICK_TEST_TRAY_HOST_WAIT_MS")) {
      config.tray_host_wait_ms = std::atoi(wait);
    }
#endif
  }
  const int code = shell::run_gtk_shell(config, shell::embedded_assets(), std::move(hooks));
  // Without a loop (another instance runs, no display, no windows) the hook did not run; the
  // token protector may have started work all the same.
  if (core) {
    work_ended = end_background_work(work);
    if (work_ended) {
      core.reset();
    } else {
      (void)core.release();
    }
  }
  return {code, work_ended};
}

int app_main(int argc, char** argv) {
  Result<StartOptions> options = parse_start_options(argc, argv);
  if (!options) {
    diagnostics()->err(options.error());
    return 2;
  }
  auto work = std::make_unique<ThreadOwner>();
  const RunEnd end = run(*options, *work);
  std::fflush(stdout);
  std::fflush(stderr);
  if (!end.work_ended) {
    // Work still runs and uses what it was given (the owner, the core, the shell): the process
    // ends without destructors.
    std::_Exit(end.code);
  }
  work.reset();
  report_threads_at_exit();
  return end.code;
}

}  // namespace pellwick::app
