#include "settings/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace quarn::settings {
namespace {

// The derived outputs rely on these: rows in file order (the display breaks
// ties by row order), one row per name and per member, and every row with a
// help line.
TEST(CoreSettings, RowsAreInFileOrderAndDistinct) {
  std::set<std::string_view> names;
  std::vector<CoreMember> members;  // member pointers have no order, only ==
  int last = -1;
  for (const auto& row : CoreSettings()) {
    EXPECT_LT(last, row.file_order) << row.key;
    last = row.file_order;
    EXPECT_TRUE(names.insert(row.key).second) << row.key;
    EXPECT_EQ(std::find(members.begin(), members.end(), row.core->member), members.end())
        << row.key;
    members.push_back(row.core->member);
    EXPECT_FALSE(row.help.empty()) << row.key;
    EXPECT_EQ(FindCoreSetting(row.key), &row);
  }
  EXPECT_EQ(FindCoreSetting("brave_api_key"), nullptr);
}

// The visitors read a row's member as the type its check implies; a row
// that pairs a check with another type would fail at the first value.
TEST(CoreSettings, EachCheckHasTheMemberTypeItStores) {
  using enum CoreCheck;
  auto holds = [](const Setting& row, auto kind) {
    return std::holds_alternative<decltype(kind) Config::*>(row.core->member);
  };
  for (const auto& row : CoreSettings()) {
    switch (row.core->check) {
      case kNone:
      case kBackend:
      case kCookieJar:
      case kUserAgent:
      case kCommand:
      case kExtractMode:
        EXPECT_TRUE(holds(row, std::string())) << row.key;
        break;
      case kDuration:
        EXPECT_TRUE(holds(row, DurationValue())) << row.key;
        break;
      case kLimit:
      case kSeconds:
        EXPECT_TRUE(holds(row, int64_t())) << row.key;
        break;
      case kToolList:
      case kSearchOrder:
      case kMarkers:
        EXPECT_TRUE(holds(row, std::vector<std::string>())) << row.key;
        break;
      case kRewrites:
        EXPECT_TRUE(holds(row, std::vector<urlrewrite::Rule>())) << row.key;
        break;
      case kHeaders:
        EXPECT_TRUE(holds(row, HTTPHeaderMap())) << row.key;
        break;
    }
    // Only a secret header map is shown by its names, and a secret is shown
    // no other way.
    EXPECT_EQ(row.core->shown == CoreShown::kHeaderNames, row.secret) << row.key;
    if (row.core->shown == CoreShown::kHeaderNames) {
      EXPECT_EQ(row.core->check, kHeaders) << row.key;
    }
    // The effective value is known for three checks only.
    if (row.core->shown == CoreShown::kEffective) {
      EXPECT_TRUE(row.core->check == kUserAgent || row.core->check == kExtractMode ||
                  row.core->check == kToolList)
          << row.key;
    }
  }
}

// Every default reads as its member's type (Defaults drops a failure), and
// only rows with a default have their file values checked: a refused value
// is put back to it.
TEST(CoreSettings, DefaultsReadAsTheirMembers) {
  const Config def = Defaults();
  for (const auto& row : CoreSettings()) {
    if (row.core->file_checked) {
      EXPECT_FALSE(row.default_value.empty()) << row.key;
    }
    if (row.default_value.empty()) {
      EXPECT_TRUE(CoreEmpty(row, def)) << row.key;
      continue;
    }
    Config c;
    EXPECT_FALSE(StoreCoreText(row, c, row.default_value)) << row.key;
    EXPECT_FALSE(CoreEmpty(row, c)) << row.key;
    std::visit([&](auto member) { EXPECT_EQ(c.*member, def.*member) << row.key; },
               row.core->member);
  }
}

// cache_ttl is read once, into its span; a record that holds no duration
// (made by hand, or a text that is none) gives the row's default, the value
// a loaded file falls back to.
TEST(CoreSettings, CacheTTLIsReadOnce) {
  const Setting* row = FindCoreSetting("cache_ttl");
  ASSERT_NE(row, nullptr);
  const auto fallback = lib::base::ParseDuration(row->default_value);
  ASSERT_TRUE(fallback);
  struct {
    std::string_view text;
    std::optional<lib::base::Duration> span;
    lib::base::Duration used;
  } cases[] = {
      {"1h30m", std::chrono::minutes(90), std::chrono::minutes(90)},
      {"0", lib::base::Duration::zero(), lib::base::Duration::zero()},
      {"-5m", -std::chrono::minutes(5), -std::chrono::minutes(5)},
      {"soon", std::nullopt, *fallback},
      {"", std::nullopt, *fallback},
  };
  for (const auto& t : cases) {
    Config c;
    EXPECT_FALSE(StoreCoreText(*row, c, t.text));
    EXPECT_EQ(c.cache_ttl.text, t.text);
    EXPECT_EQ(c.cache_ttl.span, t.span) << t.text;
    EXPECT_EQ(c.CacheTTL(), t.used) << t.text;
  }
  EXPECT_EQ(Config{}.CacheTTL(), *fallback);
}

}  // namespace
}  // namespace quarn::settings
