#include <gtest/gtest.h>
TEST(PageGenerator, Placeholder) {}
