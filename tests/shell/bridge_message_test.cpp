/*
 * Tests parse_bridge_message, which turns a message's JSON text into either a BridgeMessage or a
 * BadMessage. A BridgeMessage carries the id, key, kind, name and args. A BadMessage keeps
 * whatever id and key it could read, so the caller can still reject that call, and gives a reason.
 * The tests cover the four kinds, malformed and partial messages, nesting limits that apply to
 * args but not to skipped members, and how argument values map onto boost::json types.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <string>

namespace pellwick::shell {
namespace {

TEST(BridgeMessage, ReadsEachKind) {
  auto parsed = parse_bridge_message(
      R"({"id":7,"kind":"invoke","name":"set_current_project","args":{"projectId":"p1"}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed));
  const auto& invoke = std::get<BridgeMessage>(parsed);
  EXPECT_EQ(invoke.id, 7);
  EXPECT_EQ(invoke.kind, MessageKind::kInvoke);
  EXPECT_EQ(invoke.name, "set_current_project");
  // The args object is kept as a JSON tree and is read by member name.
  EXPECT_EQ(invoke.args.at("projectId").as_string(), "p1");

  const std::pair<const char*, MessageKind> kinds[] = {
      {R"({"id":1,"kind":"listen","name":"time-update"})", MessageKind::kListen},
      {R"({"id":2,"kind":"unlisten","name":"x","args":{"id":3}})", MessageKind::kUnlisten},
      {R"({"id":3,"kind":"window","name":"show","args":null})", MessageKind::kWindow},
  };
  for (const auto& [text, kind] : kinds) {
    auto message = parse_bridge_message(text);
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(message)) << text;
    EXPECT_EQ(std::get<BridgeMessage>(message).kind, kind);
  }
  // A message with no args member gets a null args value, the same as an explicit null.
  EXPECT_TRUE(std::get<BridgeMessage>(parse_bridge_message(kinds[0].first)).args.is_null());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  struct Case {
    const char* text;
    bool answerable;  // the id was readable, so the call can be rejected
  };
  // An id that is missing, negative, fractional, a string or 18446744073709551615 is not read, so
  // no answer can be addressed. With a readable id, a missing or unknown kind, a missing name or a
  // non-string name is still answerable.
  const Case cases[] = {
      {"", false},
      {"not json", false},
      {"[1,2]", false},
      {R"({"kind":"invoke","name":"x"})", false},
      {R"({"id":-1,"kind":"invoke","name":"x"})", false},
      {R"({"id":1.5,"kind":"invoke","name":"x"})", false},
      {R"({"id":"1","kind":"invoke","name":"x"})", false},
      {R"({"id":18446744073709551615,"kind":"invoke","name":"x"})", false},
      {R"({"id":1,"name":"x"})", true},
      {R"({"id":1,"kind":"emit","name":"x"})", true},
      {R"({"id":1,"kind":"invoke"})", true},
      {R"({"id":1,"kind":"invoke","name":5})", true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_TRUE(std::holds_alternative<BadMessage>(parsed)) << c.text;
    EXPECT_EQ(std::get<BadMessage>(parsed).id.has_value(), c.answerable) << c.text;
  }
}

// Wraps a 0 in depth arrays; nested(2) is "[[0]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + "0" + std::string(depth, ']');
}

// Every call whose id can be read gets an answer, whatever else is wrong with its text.
TEST(BridgeMessage, CallsWithAReadableIdAreAnswerable) {
  struct Case {
    std::string text;
    const char* reason;  // the start of the refusal
  };
  // The key and id may come before or after the fault. A deep name or deep args where the name is
  // missing report the missing name, not the depth. Deep args with a valid name report the depth.
  const Case cases[] = {
      // A lone surrogate, as JSON.stringify writes a broken string, before and after the id.
      {R"({"key":"k","id":4,"kind":"invoke","name":"login","args":{"user":{"name":"\ud800"}}})",
       "message is not valid JSON: lone surrogate"},
      {R"({"name":"\udc00x","id":4,"kind":"invoke","key":"k"})",
       "message is not valid JSON: lone surrogate"},
      // Nesting deeper than the arguments may hold; the members after it still count.
      {R"({"key":"k","id":4,"kind":"invoke","name":"echo","args":{"a":)" + nested(3000) + "}}",
       "message arguments nested too deeply"},
      {R"({"key":"k","id":4,"kind":"invoke","args":)" + nested(3000) + "}",
       "message without a name"},
      // Missing members.
      {R"({"key":"k","id":4,"name":"echo"})", "message without a kind"},
      {R"({"key":"k","id":4,"kind":"invoke"})", "message without a name"},
      {R"({"key":"k","id":4,"kind":"invoke","name":{"deep":)" + nested(5000) + "}}",
       "message without a name"},
      // Malformed text after the id.
      {R"({"key":"k","id":4,"kind":"invoke","name":"echo","args":[1,]})",
       "message is not valid JSON"},
      {R"({"key":"k","id":4,"kind":"invoke","name":"echo"} trailing)", "message is not valid JSON"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_bridge_message(c.text);
    ASSERT_TRUE(std::holds_alternative<BadMessage>(parsed)) << c.text.substr(0, 120);
    const auto& bad = std::get<BadMessage>(parsed);
    // Both the id and the key are recovered from every case, even when the text breaks after them.
    EXPECT_EQ(bad.id, 4) << c.text.substr(0, 120);
    EXPECT_EQ(bad.key, "k") << c.text.substr(0, 120);
    EXPECT_EQ(bad.reason.rfind(c.reason, 0), 0u) << bad.reason;
  }
}

TEST(BridgeMessage, SkipsUnknownMembersAtAnyDepthAndKeepsDeepArguments) {
  // The 90000-deep unknown member is skipped without limit, while the 1000-deep value inside args
  // must be kept whole.
  const std::string text = R"({"key":"k","id":9,"extra":)" + nested(90000) +
                           R"(,"kind":"invoke","name":"echo","args":{"user":{"x":)" + nested(1000) +
                           R"(,"name":"n"}}})";
  auto parsed = parse_bridge_message(text);
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed));
  const auto& message = std::get<BridgeMessage>(parsed);
  EXPECT_EQ(message.key, "k");
  EXPECT_EQ(message.id, 9);
  EXPECT_EQ(message.name, "echo");
  EXPECT_EQ(message.args.at("user").at("name").as_string(), "n");
  const boost::json::value* inner = &message.args.at("user").at("x");
  // Following the first element of each array counts the nesting of args.user.x; nested(1000)
  // gives 1000 arrays around the 0.
  std::size_t depth = 0;
  while (inner->is_array()) {
    ++depth;
    inner = &inner->as_array().at(0);
  }
  EXPECT_EQ(depth, 1000u);
}

TEST(BridgeMessage, ArgumentsTakeTheTreeFormOfEachValue) {
  auto parsed = parse_bridge_message(
      R"({"id":1,"kind":"invoke","name":"n","args":{"i":-5,"u":18446744073709551615,)"
      R"("d":1.5,"e":1e400,"s":"a\u00e9\ud83d\ude00","b":true,"z":null,"dup":1,"dup":2,)"
      R"("a":[{},[]]}})");
  ASSERT_TRUE(std::holds_alternative<BridgeMessage>(parsed));
  const boost::json::value& args = std::get<BridgeMessage>(parsed).args;
  EXPECT_EQ(args.at("i"), boost::json::value(-5));
  EXPECT_TRUE(args.at("u").is_uint64());
  EXPECT_EQ(args.at("d"), boost::json::value(1.5));
  EXPECT_TRUE(args.at("e").is_double());
  EXPECT_EQ(args.at("s").as_string(), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(args.at("b"), boost::json::value(true));
  EXPECT_TRUE(args.at("z").is_null());
  // Of two members with the same name, the last one's value is kept.
  EXPECT_EQ(args.at("dup"), boost::json::value(2));
  EXPECT_EQ(boost::json::serialize(args.at("a")), "[{},[]]");
  // A message without a key member is accepted, with an empty key.
  EXPECT_TRUE(std::get<BridgeMessage>(parsed).key.empty());
}

}  // namespace
}  // namespace pellwick::shell
