#include <gtest/gtest.h>

#include "lib/cli/flags.h"

namespace quarn::lib::cli {
namespace {
TEST(Command, Placeholder) {}
}  // namespace
}  // namespace quarn::lib::cli
