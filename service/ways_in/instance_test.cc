#include "service/ways_in/instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "common/testing/test_state.h"
#include "service/paths.h"

namespace pallix {
namespace {

// The lock is one process's at a time, names its holder to whoever else
// looks or tries, and is free again once its holder lets it go.
TEST(InstanceLock, NamesItsHolderAndIsFreeAfterIt) {
  TempState state;
  ASSERT_FALSE(makePrivateDirs(state.dir));
  const std::string path = instanceLockPath();
  EXPECT_EQ(lockHolder(path), std::nullopt) << "no file yet";
  {
    instanceLock first(path);
    ASSERT_TRUE(first.held()) << first.error().message();
    EXPECT_EQ(lockHolder(path), std::optional<int64_t>(::getpid()));
    instanceLock second(path);  // another open file, as another process has
    EXPECT_FALSE(second.held());
    EXPECT_FALSE(second.error());
    EXPECT_EQ(second.holder(), ::getpid());
  }
  // A look at a free lock leaves it free for the app that comes next.
  EXPECT_EQ(lockHolder(path), std::nullopt);
  instanceLock again(path);
  EXPECT_TRUE(again.held());
  EXPECT_EQ(lockHolder(path), std::optional<int64_t>(::getpid()));
}

TEST(InstanceLock, AFolderThatCannotHoldItIsAnError) {
  TempState state;  // the folder is not made
  instanceLock lock(instanceLockPath());
  EXPECT_FALSE(lock.held());
  EXPECT_NE(lock.error().message().find("pallix.lock: No such file or directory"),
            std::string::npos)
      << lock.error().message();
}

}  // namespace
}  // namespace pallix
