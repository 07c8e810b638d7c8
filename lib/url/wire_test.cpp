#include "lib/url/wire.h"

#include <gtest/gtest.h>

namespace quarn::lib::url {
namespace {

TEST(WireString, ASCIIHostAndEscapedQuery) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://café.localhost:18101/ok", "http://xn--caf-dma.localhost:18101/ok"},
      {"http://caf%C3%A9.localhost/ok", "http://xn--caf-dma.localhost/ok"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
      {"https://faß.de/", "https://xn--fa-hia.de/"},  // non-transitional: ß is kept
      {"https://user:pw@café.example:8443/p", "https://user:pw@xn--caf-dma.example:8443/p"},
      {"https://h/ü?q=ü&a=b c#frag", "https://h/%C3%BC?q=%C3%BC&a=b%20c"},
      {"https://h/p?q=%C3%BC&x=1", "https://h/p?q=%C3%BC&x=1"},
      {"http://[::1]:8080/a?b", "http://[::1]:8080/a?b"},
      {"https://Example.COM/a", "https://Example.COM/a"},  // an ASCII host is left as written
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u) << c.in;
    auto got = WireString(*u);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.in;
    // The parsed URL's own form is not touched.
    EXPECT_EQ(u->String(), Parse(c.in)->String());
  }
}

TEST(ASCIIHostname, RefusesNamesWithoutASCIIForm) {
  auto u = Parse("http://a\u2488b.example/");  // U+2488 is disallowed by UTS #46
  ASSERT_TRUE(u);
  auto got = ASCIIHostname(*u);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("invalid host name \"a\u2488b.example\": "))
      << got.error().Message();
  EXPECT_FALSE(WireString(*u));
  EXPECT_EQ(*ASCIIHostname(*Parse("http://café.localhost:1/")), "xn--caf-dma.localhost");
}

}  // namespace
}  // namespace quarn::lib::url
