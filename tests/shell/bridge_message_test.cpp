#include "shell/bridge_message.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(std::get<BridgeMessage>(parse_bridge_message(kinds[0].first)).args.is_null());
}

TEST(BridgeMessage, RefusesMalformedMessages) {
  struct Case {
    const char* text;
    bool answerable;  // the id was readable, so the call can be rejected
  };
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

}  // namespace
}  // namespace pellwick::shell
