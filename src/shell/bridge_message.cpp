#include "shell/bridge_message.h"

#include <boost/json/value_stack.hpp>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "common/json_pull_reader.h"

namespace pellwick::shell {
namespace {

using Token = JsonPullReader::Token;

bool looks_fractional(std::string_view number) {
  return number.find_first_of(".eE") != std::string_view::npos;
}

// The number as the JSON tree would hold it: a plain integer as int64 when it fits, else as
// uint64 when it fits, else a double.
void push_number(boost::json::value_stack& stack, std::string_view text) {
  const char* const end = text.data() + text.size();
  if (!looks_fractional(text)) {
    std::int64_t signed_value = 0;
    if (auto [ptr, err] = std::from_chars(text.data(), end, signed_value);
        err == std::errc() && ptr == end) {
      stack.push_int64(signed_value);
      return;
    }
    std::uint64_t unsigned_value = 0;
    if (auto [ptr, err] = std::from_chars(text.data(), end, unsigned_value);
        text.front() != '-' && err == std::errc() && ptr == end) {
      stack.push_uint64(unsigned_value);
      return;
    }
  }
  double value = 0;
  if (auto [ptr, err] = std::from_chars(text.data(), end, value);
      err == std::errc::result_out_of_range) {
    // Too large a magnitude overflows; too small underflows to zero.
    const bool tiny =
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    if (text.front() == '-') value = -value;
  }
  stack.push_double(value);
}

// Builds the value that starts with `first` into a tree, without recursion. Errors: the text is
// malformed, or the value nests deeper than kMaxArgsDepth.
Result<boost::json::value> read_tree(JsonPullReader& reader, Token first) {
  boost::json::value_stack stack;
  stack.reset();
  std::vector<std::size_t> counts;  // per open container: its elements or members so far
  for (Token token = first;; token = reader.next()) {
    bool value_done = true;
    const std::string_view text = reader.value();
    switch (token) {
      case Token::kObjectBegin:
      case Token::kArrayBegin:
        if (counts.size() >= kMaxArgsDepth)
          return make_error("message arguments nested too deeply");
        counts.push_back(0);
        value_done = false;
        break;
      case Token::kObjectEnd:
        stack.push_object(counts.back());
        counts.pop_back();
        break;
      case Token::kArrayEnd:
        stack.push_array(counts.back());
        counts.pop_back();
        break;
      case Token::kKey:
        stack.push_key(boost::json::string_view(text.data(), text.size()));
        value_done = false;
        break;
      case Token::kString:
        stack.push_string(boost::json::string_view(text.data(), text.size()));
        break;
      case Token::kNumber:
        push_number(stack, text);
        break;
      case Token::kTrue:
      case Token::kFalse:
        stack.push_bool(token == Token::kTrue);
        break;
      case Token::kNull:
        stack.push_null();
        break;
      case Token::kEnd:
      case Token::kError:
        return make_error("message is not valid JSON: " + reader.error());
    }
    if (!value_done) continue;
    if (counts.empty()) return stack.release();
    ++counts.back();
  }
}

enum class IdState { kMissing, kValid, kNegative, kOutOfRange, kNotInteger };

IdState read_id(Token token, std::string_view text, std::int64_t& id) {
  if (token != Token::kNumber || looks_fractional(text)) return IdState::kNotInteger;
  if (text.front() == '-') return text == "-0" ? IdState::kNotInteger : IdState::kNegative;
  const char* const end = text.data() + text.size();
  auto [ptr, err] = std::from_chars(text.data(), end, id);
  if (err == std::errc::result_out_of_range) return IdState::kOutOfRange;
  return err == std::errc() && ptr == end ? IdState::kValid : IdState::kNotInteger;
}

// The members of one message as far as the text could be read.
struct Members {
  std::string key;
  IdState id_state = IdState::kMissing;
  std::int64_t id = 0;
  std::optional<std::string> kind;  // set when present as a string
  std::optional<std::string> name;  // set when present as a string
  boost::json::value args;
  std::string args_error;
  std::string error;  // the text is not a well-formed JSON object
};

// Reads the top-level members in order. The tolerant reading (lone surrogates read as U+FFFD)
// looks for the key and the id only and skips everything else like unknown members.
Members read_members(std::string_view text, bool tolerant) {
  JsonPullReader::Options options;
  options.replace_lone_surrogates = tolerant;
  JsonPullReader reader(text, options);
  Members members;
  Token token = reader.next();
  if (token != Token::kObjectBegin) {
    members.error = token == Token::kError ? reader.error() : "message is not a JSON object";
    return members;
  }
  for (;;) {
    token = reader.next();
    if (token == Token::kObjectEnd) break;
    if (token == Token::kError) {
      members.error = reader.error();
      return members;
    }
    const std::string member(reader.value());
    const Token value = reader.next();
    if (value == Token::kError) {
      members.error = reader.error();
      return members;
    }
    const std::string_view value_text = reader.value();
    if (member == "id") {
      members.id_state = read_id(value, value_text, members.id);
    } else if (member == "key") {
      members.key = value == Token::kString ? std::string(value_text) : std::string();
    } else if (member == "kind" && !tolerant) {
      members.kind =
          value == Token::kString ? std::optional(std::string(value_text)) : std::nullopt;
    } else if (member == "name" && !tolerant) {
      members.name =
          value == Token::kString ? std::optional(std::string(value_text)) : std::nullopt;
    } else if (member == "args" && !tolerant) {
      auto tree = read_tree(reader, value);
      if (tree) {
        members.args = std::move(*tree);
        members.args_error.clear();
        continue;
      }
      if (!reader.error().empty()) {
        members.error = reader.error();
        return members;
      }
      // Too deep for a tree: the rest of the value is skipped so the other members still count.
      members.args_error = tree.error();
      while (reader.depth() > 1) {
        if (reader.next() == Token::kError) {
          members.error = reader.error();
          return members;
        }
      }
      continue;
    }
    if (!reader.skip_container(value)) {
      members.error = reader.error();
      return members;
    }
  }
  if (reader.next() != Token::kEnd || !reader.at_end_of_text()) {
    members.error = "text after the message";
  }
  return members;
}

}  // namespace

std::variant<BridgeMessage, BadMessage> parse_bridge_message(std::string_view text) {
  Members members = read_members(text, false);
  if (!members.error.empty()) {
    // The id may stand after the fault (a lone surrogate, say); a tolerant scan still finds it.
    if (members.id_state == IdState::kMissing) {
      Members recovered = read_members(text, true);
      members.key = std::move(recovered.key);
      members.id_state = recovered.id_state;
      members.id = recovered.id;
    }
  }
  std::optional<std::int64_t> id;
  if (members.id_state == IdState::kValid) id = members.id;
  auto bad = [&](std::string reason) -> std::variant<BridgeMessage, BadMessage> {
    return BadMessage{std::move(members.key), id, std::move(reason)};
  };
  if (!members.error.empty()) return bad("message is not valid JSON: " + members.error);
  switch (members.id_state) {
    case IdState::kValid:
      break;
    case IdState::kMissing:
      return bad("message without an id");
    case IdState::kOutOfRange:
      return bad("message id out of range");
    case IdState::kNegative:
    case IdState::kNotInteger:
      return bad("message id is not a non-negative integer");
  }

  BridgeMessage message;
  message.id = members.id;
  if (!members.kind) return bad("message without a kind");
  const std::string& kind = *members.kind;
  if (kind == "invoke") {
    message.kind = MessageKind::kInvoke;
  } else if (kind == "listen") {
    message.kind = MessageKind::kListen;
  } else if (kind == "unlisten") {
    message.kind = MessageKind::kUnlisten;
  } else if (kind == "window") {
    message.kind = MessageKind::kWindow;
  } else {
    return bad("unknown message kind " + kind);
  }
  if (!members.name) return bad("message without a name");
  if (!members.args_error.empty()) return bad(members.args_error);
  message.key = std::move(members.key);
  message.name = std::move(*members.name);
  message.args = std::move(members.args);
  return message;
}

}  // namespace pellwick::shell
