#include <gtest/gtest.h>
TEST(Placeholderexit, Ok) {}
