#include "lib/cli/flags.h"

#include <gtest/gtest.h>

namespace quarn::lib::cli {
namespace {
TEST(Flags, Placeholder) {}
}  // namespace
}  // namespace quarn::lib::cli
