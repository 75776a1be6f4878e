#pragma once
// Strict reader of the server's list of today's sessions: a JSON array of `SyncSession`, each an
// object (camelCase keys) or an array of the nine fields in declaration order (uuid, projectId,
// userId, organizationId, startTime, endTime, isActive, idleSeconds, deductedSeconds).
//
// Read straight from the text, so that numbers keep their written form: an integer field takes
// only a JSON integer without fraction or exponent in the signed 64-bit range (1.0, 1e3, -0,
// out-of-range values and digit strings are refused); text fields take strings only; isActive
// takes true/false only; endTime alone takes null (absent) or may be left out. Unknown keys are
// skipped with their value; a repeated key is refused. Whitespace may stand before and after
// the array, nothing else.
//
// All or nothing: the first problem refuses the whole body with one error text (nobody shows
// it; it names the problem for a reader of logs or tests). Stateless; any thread.

#include <string_view>
#include <vector>

#include "common/result.h"
#include "records/types.h"

namespace pellwick::records {

Result<std::vector<SyncSession>> deserialize_sync_session_list(std::string_view body);

}  // namespace pellwick::records
