// VipsStart.cpp - starts libvips the way the host does (its module opened:
// no loadable modules of libvips, no operation cache) before any test of
// this program calls libvips itself to make or read its fixtures. The host
// opens libvips only when a file needs it, so without this the first direct
// call would start it with libvips' own defaults.
#include <gtest/gtest.h>

#include <string>

#include "host/images/VipsModule.h"

namespace {

class VipsStart : public testing::Environment {
public:
    void SetUp() override
    {
        std::string error;
        ASSERT_NE(nullptr, OpenVipsModule(&error)) << error;
    }
};

const testing::Environment *const started = testing::AddGlobalTestEnvironment(new VipsStart);

}  // namespace
