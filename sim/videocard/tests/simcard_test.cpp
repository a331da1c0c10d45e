#include <gtest/gtest.h>
TEST(simcard_placeholder, builds) {}
