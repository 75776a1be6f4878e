#include "common/json_pull_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellwick {
namespace {

using Token = JsonPullReader::Token;

// The token stream as text: one letter per structural token, values in brackets.
std::string tokens_of(std::string_view text, JsonPullReader::Options options = {}) {
  JsonPullReader reader(text, options);
  std::string out;
  for (;;) {
    const Token token = reader.next();
    switch (token) {
      case Token::kObjectBegin:
        out += "{";
        break;
      case Token::kObjectEnd:
        out += "}";
        break;
      case Token::kArrayBegin:
        out += "[";
        break;
      case Token::kArrayEnd:
        out += "]";
        break;
      case Token::kKey:
        out += "k(" + std::string(reader.value()) + ")";
        break;
      case Token::kString:
        out += "s(" + std::string(reader.value()) + ")";
        break;
      case Token::kNumber:
        out += "n(" + std::string(reader.value()) + ")";
        break;
      case Token::kTrue:
        out += "T";
        break;
      case Token::kFalse:
        out += "F";
        break;
      case Token::kNull:
        out += "N";
        break;
      case Token::kEnd:
        return reader.at_end_of_text() ? out : out + "+trailing";
      case Token::kError:
        return out + "!";
    }
  }
}

TEST(JsonPullReader, TokensOfWellFormedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "[]"},
      {" {} ", "{}"},
      {R"({"a":[1,-0,2.5e-3,true,false,null],"b":{}})", "{k(a)[n(1)n(-0)n(2.5e-3)TFN]k(b){}}"},
      {R"("x\"\\\/\b\f\n\r\t")", "s(x\"\\/\b\f\n\r\t)"},
      {R"(["\u00e9\ud83d\ude00", "é"])", "[s(\xC3\xA9\xF0\x9F\x98\x80)s(\xC3\xA9)]"},
      {"0", "n(0)"},
      {"[1] 2", "[n(1)]+trailing"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tokens_of(text), expected) << text;
}

TEST(JsonPullReader, RefusesMalformedText) {
  const std::string cases[] = {
      "",
      "[",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      "{1:2}",
      "[01]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[+1]",
      "[tru]",
      "[nul]",
      R"(["a)",
      "[\"\x01\"]",
      R"(["\x"])",
      R"(["\u12"])",
      "[\"\xC0\xAF\"]",          // overlong
      "[\"\xED\xA0\x80\"]",      // encoded surrogate
      "[\"\xF4\x90\x80\x80\"]",  // above U+10FFFF
      "[\"\xE2\x82\"]",          // cut short
      "[1}",
      R"({"a":1])",
      "/* c */ []",
  };
  for (const auto& text : cases) {
    const std::string tokens = tokens_of(text);
    ASSERT_FALSE(tokens.empty()) << text;
    EXPECT_EQ(tokens.back(), '!') << text;
  }
}

TEST(JsonPullReader, LoneSurrogatesAreErrorsOrReplaced) {
  JsonPullReader::Options replacing;
  replacing.replace_lone_surrogates = true;
  const std::pair<std::string, std::string> cases[] = {
      {R"(["\ud800"])", "[s(\xEF\xBF\xBD)]"},
      {R"(["\udc00x"])", "[s(\xEF\xBF\xBDx)]"},
      {R"(["\ud800\u0041"])",
       "[s(\xEF\xBF\xBD"
       "A)]"},
      {R"(["\ud800\ud800\udc00"])", "[s(\xEF\xBF\xBD\xF0\x90\x80\x80)]"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tokens_of(text).back(), '!') << text;
    EXPECT_EQ(tokens_of(text, replacing), expected) << text;
  }
}

TEST(JsonPullReader, DepthCostsNoStackAndIsBounded) {
  const std::size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  JsonPullReader reader(deep);
  ASSERT_EQ(reader.next(), Token::kArrayBegin);
  EXPECT_TRUE(reader.skip_container(Token::kArrayBegin));
  EXPECT_EQ(reader.next(), Token::kEnd);

  JsonPullReader::Options shallow;
  shallow.max_depth = 3;
  EXPECT_EQ(tokens_of("[[[]]]", shallow), "[[[]]]");
  EXPECT_EQ(tokens_of("[[[[]]]]", shallow), "[[[!");

  // Skipping stops at the matching end and leaves the rest to read.
  JsonPullReader partial(R"({"skip":[[{"a":[]}],1],"next":2})");
  ASSERT_EQ(partial.next(), Token::kObjectBegin);
  ASSERT_EQ(partial.next(), Token::kKey);
  const Token begun = partial.next();
  ASSERT_EQ(begun, Token::kArrayBegin);
  ASSERT_TRUE(partial.skip_container(begun));
  ASSERT_EQ(partial.next(), Token::kKey);
  EXPECT_EQ(partial.value(), "next");
}

}  // namespace
}  // namespace pellwick
