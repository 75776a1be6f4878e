#pragma once
// The bridge script that every window's top frame gets at document start. Internal.

#include <string>
#include <string_view>

namespace pellwick::shell {

// The script with `server_root` as the bridge's serverRoot (written as a JSON string).
std::string bridge_script(std::string_view server_root);

}  // namespace pellwick::shell
