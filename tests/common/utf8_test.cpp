#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellwick {
namespace {

// Each text read both ways: strictly (valid or not) and leniently (code points, U+FFFD per byte
// that starts no well-formed sequence).
TEST(Utf8, ValidatesAndDecodesWithTheSameRules) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::u32string decoded;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, U""},
      {"ascii", "plain", true, U"plain"},
      {"two to four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       U"caf\u00E9 \u20AC \U0001F600"},
      {"range ends", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       true, U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
      {"replacement character itself", "\xEF\xBF\xBD", true, U"\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", false, U"\uFFFD\uFFFD"},
      {"overlong two-byte lead C1", "\xC1\xBF", false, U"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", false, U"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate low end", "\xED\xA0\x80", false, U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate high end", "\xED\xBF\xBF", false, U"\uFFFD\uFFFD\uFFFD"},
      {"last before surrogates", "\xED\x9F\xBF", true, U"\uD7FF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lead beyond F4", "\xF5\x80\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut two bytes", "\xC3", false, U"\uFFFD"},
      {"cut tail after text", "ab\xE2\x82", false, U"ab\uFFFD\uFFFD"},
      {"cut four bytes", "\xF0\x9F\x98", false, U"\uFFFD\uFFFD\uFFFD"},
      {"lone continuation", "a\x80", false, U"a\uFFFD"},
      {"never a lead", "\xFF", false, U"\uFFFD"},
      {"resumes after a bad lead", "\xE2(\xC3\x84", false, U"\uFFFD(\u00C4"},
      {"latin-1 bytes are not UTF-8", "caf\xE9", false, U"caf\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(decode_utf8_lenient(c.text), c.decoded);
  }
}

TEST(Utf8, DropsOnlyAnIncompleteTail) {
  const struct {
    std::string text;
    std::string kept;
  } cases[] = {
      {"ab\xE2\x82", "ab"},
      {"ab\xF0", "ab"},
      {"ab\xF0\x9F\x98", "ab"},
      {"ab\xE2\x82\xAC", "ab\xE2\x82\xAC"},
      {"ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"},
      {"abc", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_incomplete_utf8_tail(c.text), c.kept) << c.text;
}

TEST(Utf8, TruncatesToUtf16Units) {
  const std::string euro = "\xE2\x82\xAC";       // one unit
  const std::string emoji = "\xF0\x9F\x98\x80";  // a surrogate pair
  EXPECT_EQ(truncate_to_utf16_units(std::string(300, 'x'), 254), std::string(254, 'x'));
  EXPECT_EQ(truncate_to_utf16_units(std::string(254, 'x'), 254), std::string(254, 'x'));
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += euro;
  EXPECT_EQ(truncate_to_utf16_units(euros, 254).size(), 254u * 3);
  // 253 units then a pair: the pair would need 255, so it goes whole.
  EXPECT_EQ(truncate_to_utf16_units(std::string(253, 'x') + emoji, 254), std::string(253, 'x'));
  EXPECT_EQ(truncate_to_utf16_units(std::string(252, 'x') + emoji + "y", 254),
            std::string(252, 'x') + emoji);
}

TEST(Utf8, Latin1ToUtf8) {
  const struct {
    std::string latin1;
    std::string utf8;
  } cases[] = {
      {"abc", "abc"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x7F\x80\xFF", "\x7F\xC2\x80\xC3\xBF"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    const std::string converted = latin1_to_utf8(c.latin1);
    EXPECT_EQ(converted, c.utf8) << c.latin1;
    EXPECT_TRUE(is_valid_utf8(converted)) << c.latin1;
  }
}

}  // namespace
}  // namespace pellwick
