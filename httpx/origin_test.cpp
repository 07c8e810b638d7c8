/*
 * Checks the origin header code from the parser up to requests sent through a wrapped client. The
 * parser tests compare whole error messages and whole maps. The transport tests put a FakeClient
 * in place of the network and read its recorded requests, which show the headers as they left the
 * added layer.
 */
#include "httpx/origin.h"

#include <gtest/gtest.h>

#include "lib/http/fake_client.h"

namespace quarn::httpx {
namespace {

namespace http = lib::http;

// Each row is compared by its full message, so a row that fails at a different check than intended
// is noticed. The rows with an empty header map show that an entry is checked even when it
// configures no header.
TEST(ParseOriginHeaders, Errors) {
  struct {
    HTTPHeaders in;
    std::string want;
  } cases[] = {
      {{{"https://u:p@a.example", {}}}, "an origin must not contain credentials"},
      {{{"https://a.example/path", {}}},
       "\"https://a.example/path\" is not an origin (want scheme://host[:port], http or https)"},
      {{{"https://a.example/?q=1", {}}},
       "\"https://a.example/?q=1\" is not an origin (want scheme://host[:port], http or https)"},
      {{{"https://a.example#top", {}}},
       "\"https://a.example#top\" is not an origin (want scheme://host[:port], http or https)"},
      {{{"ftp://a.example", {}}},
       "\"ftp://a.example\" is not an origin (want scheme://host[:port], http or https)"},
      {{{"a.example", {}}},
       "\"a.example\" is not an origin (want scheme://host[:port], http or https)"},
      // Same origin: host case and an explicit default port; the later in byte order is named.
      {{{"https://A.example", {}}, {"https://a.example:443", {}}},
       "\"https://a.example:443\" names the same origin as another entry"},
      {{{"https://a.example", {{"Bad Name", "v"}}}},
       "https://a.example: \"Bad Name\" is not a valid header name"},
      {{{"https://a.example", {{"", "v"}}}}, "https://a.example: \"\" is not a valid header name"},
      {{{"https://a.example", {{"X-Key", "a\nb"}}}},
       "https://a.example: header \"X-Key\" has an invalid value"},
      {{{"https://a.example", {{"X-Key", "a\x7f"}}}},
       "https://a.example: header \"X-Key\" has an invalid value"},
      {{{"https://a.example", {{"x-key", "1"}, {"X-KEY", "2"}}}},
       "https://a.example: header \"X-Key\" is set twice"},
  };
  for (auto& c : cases) {
    auto r = ParseOriginHeaders(c.in);
    ASSERT_FALSE(r) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
    EXPECT_EQ(ValidateOriginHeaders(c.in).Message(), c.want);
  }
}

TEST(ParseOriginHeaders, CanonicalForm) {
  auto r = ParseOriginHeaders(
      {{"HTTPS://Search.Example/", {{"authorization", "Bearer x"}, {"x-tab", "a\tb\xc3\xa9 "}}},
       {"http://[::1]:8080", {{"X-A", "1"}}},
       {"http://h.example", {}}});
  ASSERT_TRUE(r) << r.error().Message();
  OriginHeaders want = {
      {"https://search.example:443", {{"Authorization", "Bearer x"}, {"X-Tab", "a\tb\xc3\xa9 "}}},
      {"http://[::1]:8080", {{"X-A", "1"}}},
      {"http://h.example:80", {}}};
  EXPECT_EQ(*r, want);
  EXPECT_TRUE(ParseOriginHeaders({})->empty());
}

TEST(OriginHeaderNames, SortedCanonicalNamesForTheURLsOrigin) {
  HTTPHeaders h = {{"https://a.example", {{"x-b", "1"}, {"authorization", "2"}}}};
  EXPECT_EQ(OriginHeaderNames(h, "  https://A.example:443/search?q=1 "),
            (std::vector<std::string>{"Authorization", "X-B"}));
  EXPECT_TRUE(OriginHeaderNames(h, "http://a.example/").empty());
  EXPECT_TRUE(OriginHeaderNames(h, "http://[bad").empty());
  EXPECT_TRUE(OriginHeaderNames({{"ftp://x", {}}}, "ftp://x/").empty());
}

TEST(WithOriginHeaders, IdentityAndErrors) {
  // The timeout set here lets the last check show that the wrapped copy keeps the client's
  // settings.
  auto base = New(std::chrono::seconds(5));
  auto [same, err] = WithOriginHeaders(base, {});
  EXPECT_EQ(same, base);
  EXPECT_FALSE(err);
  auto [kept, err2] = WithOriginHeaders(base, {{"ftp://x", {}}});
  EXPECT_EQ(kept, base);
  EXPECT_TRUE(err2);
  auto [wrapped, err3] = WithOriginHeaders(base, {{"https://a.example", {{"X-K", "v"}}}});
  EXPECT_FALSE(err3);
  EXPECT_NE(wrapped, base);
  EXPECT_EQ(wrapped->timeout, base->timeout);
}

TEST(OriginHeaderTransport, AddsHeadersOnlyForTheOrigin) {
  http::FakeClient net(
      [](const http::Request& r) { return http::FakeTransport::MakeResponse(r, {}); });
  auto [c, err] = WithOriginHeaders(
      net.client, {{"https://a.example", {{"Authorization", "Bearer cfg"}, {"X-K", "k"}}}});
  ASSERT_FALSE(err);

  // Empty expectations mark headers that must not be added: port 8443 and plain http are other
  // origins. In the last two rows the request brings its own Authorization; a non-empty one is
  // kept, an empty one gives way to the configured value, and X-K is added in both.
  struct {
    const char* url;
    const char* preset_name;  // nullptr: none
    const char* preset_value;
    const char* want_auth;
    const char* want_k;
  } cases[] = {
      {"https://a.example/x", nullptr, nullptr, "Bearer cfg", "k"},
      {"https://a.example:443/x", nullptr, nullptr, "Bearer cfg", "k"},
      {"https://A.EXAMPLE/x", nullptr, nullptr, "Bearer cfg", "k"},
      {"https://a.example:8443/x", nullptr, nullptr, "", ""},
      {"http://a.example/x", nullptr, nullptr, "", ""},
      {"https://a.example/x", "Authorization", "Bearer own", "Bearer own", "k"},
      {"https://a.example/x", "authorization", "", "Bearer cfg", "k"},
  };
  for (auto& tc : cases) {
    auto req = *http::NewRequest(Background(), "GET", tc.url);
    // Writing to the map directly keeps the name as the row spells it, lower case included.
    if (tc.preset_name) req.header.map()[tc.preset_name] = {tc.preset_value};
    http::Request before = req;
    // Clearing the record makes entry 0 this row's request.
    net.fake->ClearRequests();
    ASSERT_TRUE(c->Do(req));
    auto sent = net.fake->Requests().at(0);
    EXPECT_EQ(sent.header.Get("Authorization"), tc.want_auth) << tc.url;
    EXPECT_EQ(sent.header.Get("X-K"), tc.want_k) << tc.url;
    EXPECT_EQ(req.header, before.header);  // the caller's request is untouched
  }
}

// Both origins configure the same header name, so a leak between hops would show. RoundTrip sets
// "a-key" on its own copy of the request; if the redirect carried that value along, the second hop
// would count X-K as already set and "b-key" would not be sent.
TEST(OriginHeaderTransport, EachRedirectHopGetsItsOwnOriginsHeaders) {
  http::FakeClient net;
  http::FakeTransport::Reply away;
  away.status = 302;
  away.header.Set("Location", "https://b.example/land");
  net.fake->On("https://a.example/start", away);
  net.fake->OnText("https://b.example/land", "ok");
  auto [c, err] = WithOriginHeaders(net.client, {{"https://a.example", {{"X-K", "a-key"}}},
                                                 {"https://b.example", {{"X-K", "b-key"}}}});
  ASSERT_FALSE(err);
  auto r = c->Get(Background(), "https://a.example/start");
  ASSERT_TRUE(r);
  auto seen = net.fake->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header.Get("X-K"), "a-key");
  EXPECT_EQ(seen[1].header.Get("X-K"), "b-key");
}

}  // namespace
}  // namespace quarn::httpx
