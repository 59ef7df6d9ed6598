/*
 * Checks randomHex's length, digit set and lack of repeats over 50 draws, and sameSecret on equal,
 * differing, empty and cyclic-prefix pairs.
 */
#include "service/oversight/token.h"

#include <gtest/gtest.h>

#include <set>

namespace pallix {
namespace {

TEST(RandomHex, MakesLowercaseHexOfTwiceTheBytesAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto t = randomHex(24);
    ASSERT_TRUE(t.ok()) << t.error().message();
    // 24 bytes give 48 digits, two per byte.
    ASSERT_EQ(t->size(), 48u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos) << *t;
    // insert's second is false when the token was already in the set, which flags a repeat.
    EXPECT_TRUE(seen.insert(*t).second) << "repeated token " << *t;
  }
}

TEST(SameSecret, ComparesWholeTexts) {
  struct testCase {
    const char* a;
    const char* b;
    bool same;
  };
  const testCase cases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "abcabc", false},  // cyclic walk must not make a prefix repeat equal
      {"abcabc", "abc", false},
      {"", "a", false},
      {"a", "", false},
      {"Bearer x", "bearer x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameSecret(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace pallix
