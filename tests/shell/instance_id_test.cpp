// The bus name that tells running instances apart: one per data directory, a valid D-Bus name.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/instance_id.h"

namespace pellwick::shell {
namespace {

TEST(InstanceApplicationId, OnePerDataDirectoryAndAValidBusName) {
  const std::string identifier = "com.morvane.pellwick";
  const std::string home = instance_application_id(identifier, "/home/ada/.local/share/x");
  EXPECT_EQ(home, instance_application_id(identifier, "/home/ada/.local/share/x"));
  EXPECT_NE(home, instance_application_id(identifier, "/home/ada/.local/share/y"));
  EXPECT_NE(home, instance_application_id(identifier, "/tmp/x"));
  // Elements of letters, digits and underscores that do not start with a digit.
  const std::regex bus_name(R"(com\.morvane\.pellwick\.d[0-9a-f]{16})");
  for (const char* dir : {"/home/ada/.local/share/x", "", "/ä/ö", "/tmp/a b/c"}) {
    EXPECT_TRUE(std::regex_match(instance_application_id(identifier, dir), bus_name)) << dir;
  }
}

}  // namespace
}  // namespace pellwick::shell
