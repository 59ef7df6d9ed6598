#include "service/programs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pallix {
namespace {

// This build runs the stand-ins built beside the program, by their own name.
TEST(PlatformProgram, StandInsBesideTheProgram) {
  const std::string open = platformProgram("open");
  const std::string plist = platformProgram("/usr/libexec/PlistBuddy");
  EXPECT_EQ(std::filesystem::path(open).filename(), "open");
  EXPECT_EQ(std::filesystem::path(plist).filename(), "PlistBuddy");
  EXPECT_EQ(std::filesystem::path(open).parent_path(), std::filesystem::path(plist).parent_path());
  EXPECT_TRUE(std::filesystem::path(open).is_absolute());
}

}  // namespace
}  // namespace pallix
