/*
 * Checks key cleaning, selection and the single retry without any network. Selection is made
 * predictable by injecting a counter as the random source, while the retry cases use the default
 * source and hold for either first key. A scripted sender records each key it is given, so the
 * tests can count requests and compare the keys used.
 */
#include "search/keys.h"

#include <gtest/gtest.h>

#include <set>

namespace quarn::search {
namespace {

TEST(KeyPool, TrimsAndDeduplicates) {
  keyPool p({" a ", "a", "", "b"});
  EXPECT_EQ(p.keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.keyLabel("b"), "key 2 of 2");
  EXPECT_EQ(p.keyLabel(""), "without an API key");
}

TEST(KeyPool, Empty) {
  keyPool p(std::vector<std::string>{});
  EXPECT_EQ(p.size(), 0u);
  EXPECT_EQ(p.pick(), "");
  EXPECT_EQ(p.pickDifferent("x"), "");
  EXPECT_EQ(p.keyLabel(""), "without an API key");
}

TEST(KeyPool, PickDifferentNeverRepeats) {
  // A source that walks through every value shows each other key is reachable.
  int next = 0;
  // pickDifferent() draws with n = 2 here, so the counter alternates 0 and 1. "b" sits at index 1,
  // which turns those draws into indexes 0 and 2.
  keyPool p({"a", "b", "c"}, [&](int n) { return next++ % n; });
  std::set<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    std::string k = p.pickDifferent("b");
    EXPECT_NE(k, "b");
    seen.insert(k);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"a", "c"}));
  // A key outside the pool may give any key.
  std::set<std::string> any;
  // The counter stands at 6 and the draws now use n = 3, so 6, 7 and 8 give indexes 0, 1 and 2.
  for (int i = 0; i < 3; ++i) any.insert(p.pickDifferent("zz"));
  EXPECT_EQ(any.size(), 3u);
}

TEST(KeyPool, RetryRule) {
  auto send = [](std::vector<int> statuses, std::vector<std::string>& keys) {
    // Captures keys by reference, so the vector must outlive the sender. The position i lives
    // inside the callable and advances with each request.
    return [statuses, &keys,
            i = size_t(0)](const std::string& k) mutable -> lib::base::Result<lib::http::Response> {
      keys.push_back(k);
      lib::http::Response r;
      // Once the script runs out, its last status repeats.
      r.status_code = statuses[std::min(i++, statuses.size() - 1)];
      r.body = lib::http::StringBody("body");
      return r;
    };
  };
  {
    std::vector<std::string> keys;
    keyPool one({"k1"});
    // 401 is in the retry set, but a pool of one has no other key, so the scripted 200 is not
    // reached.
    auto r = sendWithKeyRetry(one, {401, 429}, send({401, 200}, keys));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->resp.status_code, 401);
    EXPECT_EQ(keys.size(), 1u);
  }
  {
    std::vector<std::string> keys;
    keyPool two({"k1", "k2"});
    // The 200 in third place would show up in the result if a third request were made.
    auto r = sendWithKeyRetry(two, {401, 429}, send({429, 429, 200}, keys));
    ASSERT_TRUE(r);
    ASSERT_EQ(keys.size(), 2u);  // never a third request
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_EQ(r->key, keys[1]);
    EXPECT_EQ(r->resp.status_code, 429);
  }
  {
    std::vector<std::string> keys;
    keyPool two({"k1", "k2"});
    // 500 is outside the retry set, so a second key does not lead to a second request.
    auto r = sendWithKeyRetry(two, {401, 429}, send({500}, keys));
    ASSERT_TRUE(r);
    EXPECT_EQ(keys.size(), 1u);
  }
}

}  // namespace
}  // namespace quarn::search
