#pragma once
// The program's one implementation of tracker::CorePort: the monitoring loops over the
// session's platform sources and the server synchronisation. Made once, in the setup hook,
// before the App that uses it.

#include <string>

#include "common/result.h"
#include "common/work_owner.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/core_port.h"

namespace pellwick::app {

// The port, which lives until the process ends (the idle watcher, which no wake-up of ours
// ends, uses it). Its loops and synchronisation start their threads and tasks through `work`.
// `server_url`: the API base URL of the configuration that start-up has already built. The
// references must live as long. Errors: the synchronisation service's, when it cannot be made.
Result<tracker::CorePort*> make_core_port(shell::Shell& shell, AppState& state,
                                          platform::TokenProtector& protector,
                                          platform::Clock& clock, WorkOwner& work,
                                          const std::string& server_url);

}  // namespace pellwick::app
