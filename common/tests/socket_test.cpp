#include <gtest/gtest.h>
TEST(PlaceholderNet, Builds) {}
