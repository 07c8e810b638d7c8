#include "config/model/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace quarn::config::model {
namespace {

// The derived outputs rely on these: rows in file order (the display breaks
// ties by row order), one row per name and per member, and every row with a
// help line.
TEST(CoreSettings, RowsAreInFileOrderAndDistinct) {
  std::set<std::string_view> names;
  std::vector<CoreMember> members;  // member pointers have no order, only ==
  int last = -1;
  for (const auto& row : CoreSettings()) {
    EXPECT_LT(last, row.order) << row.name;
    last = row.order;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(std::find(members.begin(), members.end(), row.member), members.end()) << row.name;
    members.push_back(row.member);
    EXPECT_FALSE(row.help.empty()) << row.name;
    EXPECT_EQ(FindCoreSetting(row.name), &row);
  }
  EXPECT_EQ(FindCoreSetting("brave_api_key"), nullptr);
}

}  // namespace
}  // namespace quarn::config::model
