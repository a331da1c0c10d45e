#include <gtest/gtest.h>
TEST(kmdf_placeholder, builds) {}
