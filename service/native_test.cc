#include "service/native.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pallix {
namespace {

TEST(Cstr, CopiesWithTerminatingNul) {
  struct Case {
    std::string in;
    size_t visible;  // what a C reader sees
  } cases[] = {{"", 0}, {"abc", 3}, {std::string("ab\0cd", 5), 2}, {"h\xC3\xA9llo", 6}};
  for (const Case& c : cases) {
    CText copy = cstr(c.in);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy.get(), c.in.data(), c.in.size()), 0);
    EXPECT_EQ(copy.get()[c.in.size()], '\0');
    EXPECT_EQ(std::strlen(copy.get()), c.visible);
  }
}

TEST(GoJSON, CopiesBytesAndFreesTheAnswer) {
  const char* answers[] = {"null", "[]", "{\"text\":\"a\\/b\"}"};
  for (const char* a : answers) {
    char* owned = static_cast<char*>(std::malloc(std::strlen(a) + 1));
    std::strcpy(owned, a);
    EXPECT_EQ(goJSON(owned), a);  // ASan reports a leak if goJSON kept it
  }
  EXPECT_EQ(goJSON(nullptr), "null");
}

}  // namespace
}  // namespace pallix
