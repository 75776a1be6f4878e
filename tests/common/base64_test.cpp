/*
 * Checks that base64 encoding and decoding reproduce known pairs both ways, and that decoding
 * rejects text with bad padding, characters or trailing bits.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace pellwick {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsRfcVectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // Each pair is checked in both directions, the empty string included.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(bytes(c.plain)), c.encoded);
    const auto decoded = base64_decode(c.encoded);
    ASSERT_TRUE(decoded.has_value()) << c.encoded;
    EXPECT_EQ(*decoded, bytes(c.plain));
  }
}

TEST(Base64, RefusesMalformedText) {
  // Wrong or misplaced padding, a line end, a foreign character, nonzero leftover bits ("QR==")
  // and padding in mid-text are all refused.
  for (const char* bad : {"Zg=", "Zg===", "Z===", "Zm9v\n", "Zg=a",
                          "=Zg=", "Zm9v!A==", "QR==", "abc.def.ghi", "Zg==Zg=="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace pellwick
