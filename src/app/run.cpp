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

// Stops every thread and task of `work` (the loops wake and end at once) and reports in one
// line what did not end within kShutdownLimit; that is left to end with the process.
void end_background_work(ThreadOwner& work) {
  const std::vector<std::string> left = work.shutdown(kShutdownLimit);
  if (left.empty()) return;
  std::string names;
  for (const std::string& name : left) names += (names.empty() ? "" : ", ") + name;
  diagnostics()->err("Exit: background work still running after " +
                     std::to_string(kShutdownLimit.count()) + " ms: " + names);
}

}  // namespace

int run(const StartOptions& options, ThreadOwner& work) {
  platform::Clock& system = platform::system_clock();
  const std::int64_t now_ms = system.now_ms();
  if (now_ms < 0) {
    diagnostics()->err("error while running the application: system time before Unix epoch");
    return 1;
  }

  // Shared for the whole life of the process and never destroyed: the idle watcher and the
  // test hooks wait where no wake-up of ours reaches them (the desktop's input, a fifo), so
  // they are never joined, and they use these until the process ends.
  auto* clock = new OwnerClock(system, work);
  auto* state = new AppState;
  state->monitor = std::make_shared<MonitorFlags>(static_cast<std::uint64_t>(now_ms / 1000));
  platform::TokenProtector* protector = platform::make_default_token_protector(work).release();
  // Set once by the setup hook; the other hooks run only after it, on the same thread.
  static tracker::App* app = nullptr;
  // The configuration's server address, filled in once the configuration is built; the setup
  // hook runs later, inside the event loop.
  std::string server_url;

  shell::ShellHooks hooks;
  hooks.setup = [state, protector, clock, &work, &server_url](shell::Shell& shell) -> Status {
    shell::Shell& core_shell = wrap_shell_for_tests(shell);
    work.set_main_poster(
        [&core_shell](std::function<void()> task) { core_shell.post_to_main(std::move(task)); });
    Result<tracker::CorePort*> port =
        make_core_port(core_shell, *state, *protector, *clock, work, server_url);
    if (!port) return make_error(port.error());
    app = new tracker::App(core_shell, *state, *clock, *protector, **port);
    app->set_work(work);
    Status ready = setup_app(*app);
    if (ready) start_test_hooks(*app);
    return ready;
  };
  hooks.commands = [](shell::CommandCall& call) {
    return app != nullptr && tracker::invoke_handler(app->commands(), call);
  };
  hooks.on_close = [](shell::CloseRequest& request) {
    if (app) tracker::on_close_request(app->shell, request);
  };
  hooks.on_exit = [](shell::ExitRequest& request) {
    if (app) tracker::on_exit_request(app->timer(), request);
  };
  // SIGTERM, SIGINT, SIGHUP (a desktop log-out, a terminal): the session ends at this moment.
  hooks.on_terminate = [] {
    if (app) tracker::stop_before_exit(app->timer());
  };
  // A second start for the same data directory shows the running program instead of tracking.
  hooks.single_instance = true;

  // Built on the main thread: it needs a few KiB of stack, far below the main thread's.
  config::AppConfig config = config::build_app_config();
  if (Status applied = apply_test_configuration(config); !applied) {
    diagnostics()->err(applied.error());
    return 101;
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
  return shell::run_gtk_shell(config, shell::embedded_assets(), std::move(hooks));
}

void app_main(int argc, char** argv) {
  Result<StartOptions> options = parse_start_options(argc, argv);
  if (!options) {
    diagnostics()->err(options.error());
    std::fflush(nullptr);
    std::_Exit(2);
  }
  // Lives until the process ends (this function never returns): resident threads use it.
  ThreadOwner work;
  const int code = run(*options, work);
  end_background_work(work);
  std::fflush(stdout);
  std::fflush(stderr);
  // Ended without static destructors: the threads of WebKit, GLib and the desktop's libraries,
  // and our resident threads, may still run and use what those destructors would destroy.
  std::_Exit(code);
}

}  // namespace pellwick::app
