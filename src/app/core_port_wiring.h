#pragma once
// The program's one implementation of tracker::CorePort: the monitoring loops over the
// session's platform sources and the server synchronisation. Made once, in the setup hook,
// before the App that uses it.

#include <memory>
#include <string>

#include "common/result.h"
#include "common/work_owner.h"
#include "platform/clock.h"
#include "platform/token_protector.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "tracker/core_port.h"

namespace pellwick::app {

// The port. Its loops and synchronisation start their threads and tasks through `work`, and
// use it until `work` has ended them: the caller destroys the port only after that (its
// service's HTTP client then joins its own I/O thread). `server_url`: the API base URL of the
// configuration that start-up has already built. The references must outlive the port.
// Errors: the synchronisation service's, when it cannot be made.
Result<std::unique_ptr<tracker::CorePort>> make_core_port(shell::Shell& shell, AppState& state,
                                                          platform::TokenProtector& protector,
                                                          platform::Clock& clock, WorkOwner& work,
                                                          const std::string& server_url);

}  // namespace pellwick::app
