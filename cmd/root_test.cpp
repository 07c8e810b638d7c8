#include <gtest/gtest.h>
TEST(Placeholderroot, Ok) {}
