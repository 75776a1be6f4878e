#pragma once
// The page bridge's messages, page to shell: JSON text {key, id, kind, name, args}. Pure; any
// thread.
//
// The text is read without recursion: members the bridge does not know are skipped at any depth,
// and `args` is built into a tree of at most kMaxArgsDepth levels. Whatever is wrong with a
// message, the call's id is recovered whenever the text holds one, so that the call can still
// be answered: first from the strict reading, else from a tolerant scan that reads lone
// surrogate escapes as U+FFFD.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace pellwick::shell {

// Nesting levels that a message's `args` may hold; deeper arguments refuse the call.
inline constexpr std::size_t kMaxArgsDepth = 2048;

enum class MessageKind {
  kInvoke,    // a core command: name = command, args = its arguments
  kListen,    // name = event
  kUnlisten,  // name = event, args = {id}
  kWindow,    // name = "show" | "hide" | "setFocus", args = null or {label}
};

struct BridgeMessage {
  std::string key;      // the sender's bridge key; the shell takes only its own
  std::int64_t id = 0;  // the page's call number; the answer carries it back
  MessageKind kind = MessageKind::kInvoke;
  std::string name;
  boost::json::value args;  // null when the page sent none
};

struct BadMessage {
  std::string key;                 // as far as it could be read; empty when missing
  std::optional<std::int64_t> id;  // set when the call can still be answered
  std::string reason;
};

// Reads one message. `key` must be a string when present; `id` a non-negative integer; `kind`
// one of "invoke", "listen", "unlisten", "window"; `name` a string; `args` may be missing or
// null. Other members are skipped.
std::variant<BridgeMessage, BadMessage> parse_bridge_message(std::string_view text);

}  // namespace pellwick::shell
