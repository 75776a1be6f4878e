#include "shell/bridge_message.h"

#include <boost/json/parse.hpp>
#include <utility>
#include <variant>

namespace pellwick::shell {

std::variant<BridgeMessage, BadMessage> parse_bridge_message(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(text, ec);
  if (ec || !root.is_object()) return BadMessage{std::nullopt, "message is not a JSON object"};
  const boost::json::object& object = root.get_object();

  BridgeMessage message;
  const boost::json::value* id = object.if_contains("id");
  if (id && id->is_int64() && id->get_int64() >= 0) {
    message.id = id->get_int64();
  } else if (id && id->is_uint64()) {
    return BadMessage{std::nullopt, "message id out of range"};
  } else {
    return BadMessage{std::nullopt, "message without an id"};
  }

  const boost::json::value* kind = object.if_contains("kind");
  if (!kind || !kind->is_string()) return BadMessage{message.id, "message without a kind"};
  const boost::json::string& k = kind->get_string();
  if (k == "invoke") {
    message.kind = MessageKind::kInvoke;
  } else if (k == "listen") {
    message.kind = MessageKind::kListen;
  } else if (k == "unlisten") {
    message.kind = MessageKind::kUnlisten;
  } else if (k == "window") {
    message.kind = MessageKind::kWindow;
  } else {
    return BadMessage{message.id, "unknown message kind " + std::string(k)};
  }

  const boost::json::value* name = object.if_contains("name");
  if (!name || !name->is_string()) return BadMessage{message.id, "message without a name"};
  message.name = std::string(name->get_string());

  if (const boost::json::value* args = object.if_contains("args")) message.args = *args;
  return message;
}

}  // namespace pellwick::shell
