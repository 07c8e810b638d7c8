#include "config/model/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <variant>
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

// The visitors read a row's member as the type its check implies; a row
// that pairs a check with another type would fail at the first value.
TEST(CoreSettings, EachCheckHasTheMemberTypeItStores) {
  using enum CoreCheck;
  auto holds = [](const CoreSetting& row, auto kind) {
    return std::holds_alternative<decltype(kind) Config::*>(row.member);
  };
  for (const auto& row : CoreSettings()) {
    switch (row.check) {
      case kNone:
      case kBackend:
      case kDuration:
      case kCookieJar:
      case kUserAgent:
      case kCommand:
      case kExtractMode:
        EXPECT_TRUE(holds(row, std::string())) << row.name;
        break;
      case kLimit:
      case kSeconds:
        EXPECT_TRUE(holds(row, int64_t())) << row.name;
        break;
      case kToolList:
      case kSearchOrder:
      case kMarkers:
        EXPECT_TRUE(holds(row, std::vector<std::string>())) << row.name;
        break;
      case kRewrites:
        EXPECT_TRUE(holds(row, std::vector<urlrewrite::Rule>())) << row.name;
        break;
      case kHeaders:
        EXPECT_TRUE(holds(row, HTTPHeaderMap())) << row.name;
        break;
    }
    // Only a secret header map is shown by its names, and a secret is shown
    // no other way.
    EXPECT_EQ(row.shown == CoreShown::kHeaderNames, row.secret) << row.name;
    if (row.shown == CoreShown::kHeaderNames) {
      EXPECT_EQ(row.check, kHeaders) << row.name;
    }
    // The effective value is known for three checks only.
    if (row.shown == CoreShown::kEffective) {
      EXPECT_TRUE(row.check == kUserAgent || row.check == kExtractMode || row.check == kToolList)
          << row.name;
    }
  }
}

}  // namespace
}  // namespace quarn::config::model
