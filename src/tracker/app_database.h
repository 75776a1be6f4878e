#pragma once
// The one way the core reaches the database.

#include "common/result.h"
#include "state/app_state.h"
#include "store/database.h"

namespace pellwick::tracker {

// Takes the path lock only to copy the path, then opens a connection of the caller's own.
// Every store operation runs on such a connection and the engine serialises writers, so no
// lock of ours is held across queries. The error is the open's text. Any thread.
Result<store::Database> open_app_database(const AppState& state);

}  // namespace pellwick::tracker
