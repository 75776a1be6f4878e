#pragma once
// What the program tracks right now, read in one place: the signed-in account, its current
// project and that project's active session. The timer control, the timer tick, the commands,
// the tray menu and the monitoring loops all ask this one question the same way.

#include <optional>
#include <string>

#include "common/result.h"
#include "records/types.h"
#include "store/database.h"

namespace pellwick::tracker {

struct Tracking {
  std::string email;
  std::optional<std::string> project_id;    // the current project, if one is chosen
  std::optional<std::string> project_name;  // its name, when the account's list has it
  std::optional<SessionRecord> active;      // the current project's active session
  bool running() const { return active.has_value(); }
};

// Absent when nobody is signed in. The error is the store's text (reading the user or the
// active session failed). Reads no token, so it never waits for the key store. Any thread, on
// the caller's connection.
Result<std::optional<Tracking>> read_tracking(store::Database& db);

}  // namespace pellwick::tracker
