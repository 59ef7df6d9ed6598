/*
 * Checks that the RFC 4648 vectors, a binary header holding a NUL and 0xff, and a 100000-byte
 * buffer survive encoding and decoding, and that malformed texts are refused.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

TEST(Base64, RoundTripsTheRfcVectors) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "iVBORw0KGgoA/w=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    auto back = base64Decode(c.encoded);
    ASSERT_TRUE(back.ok()) << c.encoded;
    EXPECT_EQ(*back, c.plain);
  }
  const std::string big(100000, '\xab');
  EXPECT_EQ(base64Decode(base64Encode(big)).value(), big);
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // The two texts with white space are nine characters long and fail the length check. "Zg=a" and
  // "Z===" have '=' where it may not be, and "Zm9-" and "Zm9_" use characters outside the standard
  // alphabet.
  for (std::string_view bad : {"Zg=", "Zm9v YmFy", "Zm9v\nYmFy", "Zg=a", "Z===", "Zm9-", "Zm9_"}) {
    EXPECT_FALSE(base64Decode(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace pallix
