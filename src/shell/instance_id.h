#pragma once
// The name under which a running program is found on the session bus. No GIO.

#include <string>

namespace pellwick::shell {

// The application id for `identifier` and `data_dir`: `identifier` followed by one element
// derived from the directory; a valid D-Bus name, the same for the same directory across runs.
std::string instance_application_id(const std::string& identifier, const std::string& data_dir);

}  // namespace pellwick::shell
