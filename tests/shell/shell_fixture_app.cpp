// The shell with the fixture page and a few echo commands: the browser binary that the WebDriver
// smoke test starts (with "--automation" in the test build).

#include <boost/json.hpp>

#include "config/app_config.h"
#include "shell/embedded_assets.h"
#include "shell/gtk_shell.h"

int main() {
  using namespace pellwick;
  shell::ShellHooks hooks;
  hooks.commands = [](shell::CommandCall& call) {
    if (call.name == "fixture_ready" || call.name == "fixture_answered" || call.name == "echo") {
      call.responder->resolve(
          boost::json::object{{"window", call.window_label}, {"args", call.args}});
      return true;
    }
    return false;
  };
  shell::Shell* running = nullptr;
  hooks.setup = [&running](shell::Shell& s) -> Status {
    running = &s;
    return ok_status();
  };
  hooks.on_close = [&running](shell::CloseRequest& request) {
    running->hide_window(request.window_label);
    request.prevent = true;
  };
  return shell::run_gtk_shell(config::build_app_config(), shell::embedded_assets(),
                              std::move(hooks));
}
