// Test entry point: runs the payload unit's initialisation first, as the installer does.
#include <gtest/gtest.h>

#include "pack/PackCommon.h"

int main(int argc, char** argv)
{
    PackCommonInitialize();
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    PackCommonFinalize();
    return result;
}
