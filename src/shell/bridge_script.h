#pragma once
// The bridge script that every window's top frame gets at document start. Internal.

#include <string>
#include <string_view>

namespace pellwick::shell {

// The script with `server_root` as the bridge's serverRoot and `bridge_key` as the key its
// messages carry (both written as JSON strings).
std::string bridge_script(std::string_view server_root, std::string_view bridge_key);

// A fresh random key (32 hex digits) for one run of the shell.
std::string make_bridge_key();

}  // namespace pellwick::shell
