// TestMain.cpp - main of every GoogleTest executable. Gives each test the
// source and build folders in KEL_SOURCE_DIR and KEL_BUILD_DIR (unless the
// caller set them), so a test finds its fixtures and the built programs
// however it is started: by ctest or by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    setenv("KEL_SOURCE_DIR", KEL_TEST_SOURCE_DIR, 0);
    setenv("KEL_BUILD_DIR", KEL_TEST_BUILD_DIR, 0);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
