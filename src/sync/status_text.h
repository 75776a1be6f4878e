#pragma once
// The {status} text of the diagnostic lines: the code, one blank and its registered reason
// phrase ("401 Unauthorized"), or "<unknown status code>" after a code without one.

#include <string>

namespace pellwick::sync {

std::string status_text(long code);

}  // namespace pellwick::sync
