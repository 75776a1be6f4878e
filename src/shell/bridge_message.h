#pragma once
// The page bridge's messages, page to shell: JSON text {id, kind, name, args}. Pure; any thread.

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace pellwick::shell {

enum class MessageKind {
  kInvoke,    // a core command: name = command, args = its arguments
  kListen,    // name = event
  kUnlisten,  // name = event, args = {id}
  kWindow,    // name = "show" | "hide" | "setFocus", args = null or {label}
};

struct BridgeMessage {
  std::int64_t id = 0;  // the page's call number; the answer carries it back
  MessageKind kind = MessageKind::kInvoke;
  std::string name;
  boost::json::value args;  // null when the page sent none
};

struct BadMessage {
  std::optional<std::int64_t> id;  // set when the call can still be answered
  std::string reason;
};

// Reads one message. `id` must be a non-negative integer, `kind` one of "invoke", "listen",
// "unlisten", "window", `name` a string; `args` may be missing or null.
std::variant<BridgeMessage, BadMessage> parse_bridge_message(std::string_view text);

}  // namespace pellwick::shell
