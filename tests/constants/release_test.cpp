// The store built as a Release build builds it: the lookup's check must not depend on NDEBUG.
#ifndef NDEBUG
#error "this test must be compiled with NDEBUG"
#endif

#include "displaysettings.h"
#include "lookup_failure.h"

#include <gtest/gtest.h>

TEST(ReleaseBuildDeathTest, MissingNameStillEndsWithTheAssertionReport) {
    EXPECT_EQ(DisplaySettings::instance()["__REG_ID"], 0x102400u);
    EXPECT_DEATH(DisplaySettings::instance()["__REG_SPI_WIDTH"], kLookupFailureReport);
}
