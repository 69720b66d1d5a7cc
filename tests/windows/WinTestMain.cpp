// WinTestMain.cpp - main of the GoogleTest programs of the Windows build.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
