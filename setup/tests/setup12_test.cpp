#include "setup/setup12.h"
#include <gtest/gtest.h>
TEST(Setup12, Placeholder) { EXPECT_EQ(velun::setup::schulartCode(7), "GY"); }
