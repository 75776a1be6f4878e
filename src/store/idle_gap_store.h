#pragma once
// Booking an idle pause on the sessions it fell in. The idle watcher notices a pause only when
// input comes back, so the pause may span several ten-minute slices (or a suspend); each slice
// gets the part of the pause that lay inside it, and today's total drops by exactly the pause.

#include <cstdint>
#include <string_view>

#include "common/result.h"
#include "platform/clock.h"
#include "store/database.h"

namespace pellwick::store {

// Books `seconds` of idle time that ended at `end_ms` (store-clock milliseconds) on the
// project's sessions overlapping [end_ms - seconds * 1000, end_ms] that this machine recorded
// for the signed-in account (kOwnedBySignedInUser, and not in imported_sessions). An active session
// counts up to now. Each session gets its share of the overlap in whole seconds, rounded so that
// the shares add up to the covered time to the second; no session gets more than its own length
// (less what it already carries). keep: the shares go to idle_seconds only; otherwise to
// idle_seconds and deducted_seconds. Every changed session goes back to "pending" so that its
// new figures are sent again. Runs in one transaction: on an error nothing changed.
// Precondition: 0 <= seconds and seconds * 1000 <= end_ms (checked; an error otherwise).
Status apply_idle_gap(Database& db, std::string_view project_id, std::int64_t end_ms,
                      std::int64_t seconds, bool keep, platform::Clock& clock);

}  // namespace pellwick::store
