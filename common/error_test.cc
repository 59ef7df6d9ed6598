#include "common/error.h"

#include <gtest/gtest.h>

namespace pallix {
namespace {

TEST(Error, IdentitySurvivesWrapping) {
  const Error denied("the person denied it");
  const Error other("the person denied it");  // same sentence, other identity
  Error wrapped = Error::wrap("desktop_click refused: the person denied it", denied);
  Error twice = Error::wrap("outer: " + wrapped.message(), wrapped);

  EXPECT_TRUE(twice.is(denied));
  EXPECT_TRUE(wrapped.is(denied));
  EXPECT_FALSE(twice.is(other));
  EXPECT_FALSE(denied.is(other));
  EXPECT_EQ(twice.message(), "outer: desktop_click refused: the person denied it");
}

TEST(Error, SuccessIsEmpty) {
  Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_EQ(none.message(), "");
  EXPECT_FALSE(none.is(Error("x")));
  EXPECT_TRUE(Error("x"));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 7;
  Result<int> bad = Error("no such app");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "no such app");
}

// A Result is a value or a failure: one made from a success (which would be
// ok() with no value) stops the program, whatever the build.
TEST(ResultDeathTest, RefusesAnErrorThatHoldsNoFailure) {
  EXPECT_DEATH((void)Result<int>{Error()}, "a Result was made from an Error that holds no failure");
  const auto passOn = [](const Error& e) -> Result<std::string> { return e; };
  EXPECT_DEATH((void)passOn(Error()), "holds no failure");
  EXPECT_EQ(passOn(Error("no such app")).error().message(), "no such app");
}

// A failed Result holds no value: every way of reading it stops the program
// with the failure's sentence, rather than handing back an empty value.
TEST(ResultDeathTest, RefusesAReadOfAFailedResultsValue) {
  struct Port {
    int number = 0;
  };
  Result<Port> failed = Error("no port");
  const Result<Port>& constFailed = failed;
  const char* said = "the value of a failed Result was read: no port";
  EXPECT_DEATH((void)failed.value(), said);
  EXPECT_DEATH((void)constFailed.value(), said);
  EXPECT_DEATH((void)Result<Port>(Error("no port")).value(), said);
  EXPECT_DEATH((void)failed->number, said);
  EXPECT_DEATH((void)constFailed->number, said);
  EXPECT_DEATH((void)*failed, said);
  EXPECT_DEATH((void)*constFailed, said);
  Result<Port> good = Port{7813};
  EXPECT_EQ(good->number, 7813);
}

}  // namespace
}  // namespace pallix
